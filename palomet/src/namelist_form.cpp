// The name list form: card names in a list box to pick one card from.
// Its load lists every card in name order under the progress form, unless a
// text scan of the search form is filling it with its matches.
#include <algorithm>
#include <cmath>

#include <quarn/quarn.h>

#include "pal.h"

namespace pal {

const FormSpec& NamelistFormSpec() {
  using K = ControlKind;
  static const FormSpec spec{FormId::Namelist, "Namelist", " Name list ", 4, 17, 16, 39, false,
                             {
                                 {"NAMES", K::ListBox, "", 1, 3, 7, 31, 0},
                                 {"Command1", K::Button, "OK", 8, 12, 3, 12, 1},
                                 {"Command2", K::Button, "CANCEL", 11, 12, 3, 12, 2},
                             }};
  return spec;
}

// The progress bar after `done` of `total` cards: done / total of its 30
// cells, rounded to the nearest whole cell, in upper half blocks.
std::string ProgressBar(int32_t done, int32_t total) {
  constexpr int kCells = 30;
  constexpr char kUpperHalfBlock = static_cast<char>(223);
  const int cells = total <= 0 ? 0 : static_cast<int>(std::lround(double(done) * kCells / total));
  return std::string(static_cast<size_t>(std::clamp(cells, 0, kCells)), kUpperHalfBlock);
}

namespace {

class NamelistForm : public FormLogic {
 public:
  explicit NamelistForm(Palomet& app) : app_(app) {}

  void Load() override {
    if (!app_.searchRunning) BuildFullList();
    app_.searchRunning = false;
    app_.GetForm(FormId::PerBar).Unload();
  }

  void Click(const std::string& control) override {
    if (control == "Command1") Pick();
    else if (control == "Command2") CloseAndFocusMain();
  }

 private:
  Form& List() { return app_.GetForm(FormId::Namelist); }

  void CloseAndFocusMain() {
    List().Unload();
    app_.SetMainFocus();
  }

  void BuildFullList() {
    QnUnlockRecord(app_.handle);
    int32_t count = QnRecordCount(app_.handle);
    int16_t err = 0;
    QnSetIndex(app_.handle, "rName", err);
    app_.Check(err);
    if (count == 0) {
      app_.ui().MessageBox("Error in PICK NAME", "No Records found", MsgButtons::Ok);
      List().Hide();
      app_.SetMainFocus();
      return;
    }
    List().SetCaption("Palomet NAMES * " + std::to_string(count) + " records");
    QnFirst(app_.handle, err);
    app_.Check(err);
    count = QnRecordCount(app_.handle);
    app_.abortFlag = 0;
    Form& progress = app_.GetForm(FormId::PerBar);
    progress.Show();
    progress["Command1"].SetFocus();
    Control& names = List()["NAMES"];
    Control& bar = progress["Label1"];
    for (int32_t i = 1; i <= count; ++i) {
      app_.DoEvents();
      if (app_.abortFlag == kAbortAsked) {
        progress.Unload();
        app_.SetMainFocus();
        return;
      }
      app_.ReadCard(app_.listCard, QnLockModeFailBusy);
      names.AddItem(FieldText(app_.listCard, field::rName));
      QnNext(app_.handle, err);
      app_.Check(err);
      bar.SetCaption(ProgressBar(i, count));
    }
  }

  // OK: the chosen name is looked up and its card shown on the main form.
  void Pick() {
    Control& names = List()["NAMES"];
    const int chosen = names.ListIndex();
    const std::string name = chosen >= 0 ? names.Item(chosen) : "";
    app_.MainForm()["Text1"].SetText(name);
    app_.LookUpName(name, app_.listCard);
    app_.ShowCard(app_.listCard);
    CloseAndFocusMain();
  }

  Palomet& app_;
};

}  // namespace

std::unique_ptr<FormLogic> MakeNamelistForm(Palomet& app) {
  return std::make_unique<NamelistForm>(app);
}

}  // namespace pal
