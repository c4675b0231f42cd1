// The data-path form Dp: sets the data directory remembered in PalDP.dat.
// The open database stays as it is; the new directory is used from the next
// start of the program.
#include <quarn/quarn.h>

#include <algorithm>

#include "pal.h"

namespace pal {

const FormSpec& DpFormSpec() {
  using K = ControlKind;
  static const FormSpec spec{FormId::Dp, "Dp", " SET DATA PATH ", 3, 15, 10, 52, false,
                             {
                                 {"Text1", K::TextBox, " ", 1, 5, 3, 38, 0, 0, true},
                                 {"Command1", K::Button, "OK", 4, 9, 3, 12, 1},
                                 {"Command2", K::Button, "CANCEL", 4, 26, 3, 12, 2},
                                 {"Label1", K::Label, "Example: /pathname/", 7, 12, 1, 24, 3},
                                 // The card file open now stays in use.
                                 {"Label2", K::Label, "Used from the next start of palomet.", 0, 7, 1, 38, 4},
                             }};
  return spec;
}

bool IsValidDataPath(const std::string& text) {
  const std::string path = TrimTrailingBlanks(text);
  const bool printable = std::all_of(path.begin(), path.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= ' ' && byte != 0x7f;
  });
  return !path.empty() && path.back() == '/' && path.size() <= kDataPathLength && printable;
}

std::optional<std::string> DataPathFromRecord(const std::string& record) {
  const size_t end = record.find_last_not_of(" \r\n");
  const std::string path = TrimBlanks(record.substr(0, end == std::string::npos ? 0 : end + 1));
  if (!IsValidDataPath(path)) return std::nullopt;
  return path;
}

namespace {

// Writes the path as the first 25 bytes of PalDP.dat, creating the file
// when it is missing; 0 or the failing call's code.
int16_t WriteDataPath(const std::string& text) {
  int16_t file = 0;
  if (int16_t rc = QnFileOpen(kDataPathFile, QnShareDenyNone, file); rc != 0) return rc;
  std::string record = PadOrCut(text, kDataPathLength);
  int32_t count = static_cast<int32_t>(record.size());
  int16_t rc = QnFileSeek(file, 0);
  if (rc == 0) rc = QnFileWrite(file, record.data(), count);
  if (rc == 0 && count != static_cast<int32_t>(record.size())) rc = QnErrDiskFull;
  const int16_t closed = QnFileClose(file);
  return rc != 0 ? rc : closed;
}

class DpForm : public FormLogic {
 public:
  explicit DpForm(Palomet& app) : app_(app) {}

  void KeyDown(const std::string& control, int key, int /*shift*/) override {
    if (control == "Text1" && (key == kKeyEnter || key == kKeyDown)) Dp()["Command1"].SetFocus();
  }

  void Click(const std::string& control) override {
    if (control == "Command1") Ok();
    else if (control == "Command2") Close();
  }

 private:
  Form& Dp() { return app_.GetForm(FormId::Dp); }

  void Ok() {
    const std::string text = Dp()["Text1"].Text();
    if (!IsValidDataPath(text)) {
      app_.ui().Beep();
      Dp()["Text1"].SetFocus();
      return;
    }
    if (int16_t rc = WriteDataPath(text); rc != 0) {
      app_.ReportError(rc);
      Dp()["Text1"].SetFocus();
      return;
    }
    Close();
    Dp()["Command2"].SetDefault(true);
  }

  void Close() {
    Dp().Hide();
    app_.SetMainFocus();
  }

  Palomet& app_;
};

}  // namespace

std::unique_ptr<FormLogic> MakeDpForm(Palomet& app) { return std::make_unique<DpForm>(app); }

}  // namespace pal
