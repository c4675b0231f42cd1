// palomet: the card-file program. Its forms are being built; until then it
// starts the toolkit and says so.
#include <final/final.h>

int main(int argc, char* argv[]) {
  finalcut::FApplication app{argc, argv};
  finalcut::FMessageBox box{"Palomet", "The card form is not built yet.",
                            finalcut::FMessageBox::ButtonType::Ok,
                            finalcut::FMessageBox::ButtonType::Reject,
                            finalcut::FMessageBox::ButtonType::Reject, &app};
  box.exec();
  return 0;
}
