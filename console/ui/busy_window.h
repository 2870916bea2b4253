// The window a long statement shows: what runs and a Cancel button. Cancel,
// Esc and the window's close button all ask the statement to stop
// (kivo::RequestCancel); the statement then ends at its next row and the
// main window takes this one down.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace kartova {

inline constexpr const char* kBusyText = "Az SQL utasítás fut...";
inline constexpr const char* kBusyCancelCaption = "Mégsem";

class TBusyWindow : public QDialog {
  Q_OBJECT

 public:
  explicit TBusyWindow(QWidget* parent);

  QPushButton* CancelButton() const { return cancel_; }
  QLabel* Label() const { return label_; }
  // Whether the user asked to stop since the window came.
  bool CancelAsked() const { return cancel_asked_; }

  // Esc and Cancel.
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* label_ = nullptr;
  QPushButton* cancel_ = nullptr;
  bool cancel_asked_ = false;
};

}  // namespace kartova
