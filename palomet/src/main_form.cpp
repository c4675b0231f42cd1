// The main card form Palomet: one card at a time and every command.
#include <quarn/quarn.h>

#include "pal.h"

namespace pal {

const FormSpec& MainFormSpec() {
  using K = ControlKind;
  static const FormSpec spec{
      FormId::Palomet, "Palomet", "Palomet", 3, 15, 17, 63, true,
      {
          {"Text1", K::TextBox, " ", 1, 1, 3, 28, 0, 25, true},
          {"Text2", K::TextBox, " ", 5, 1, 3, 28, 1, 25},
          {"Text3", K::TextBox, " ", 8, 1, 3, 28, 2, 25},
          {"Text4", K::TextBox, " ", 11, 10, 3, 28, 3, 25},
          {"Text5", K::TextBox, " ", 11, 48, 3, 5, 4, 2},
          {"Text6", K::TextBox, " ", 11, 60, 3, 16, 5, 10},
          {"Text7", K::TextBox, " ", 14, 51, 3, 12, 7, 10},
          {"Text8", K::TextBox, " ", 14, 64, 3, 12, 8, 10},
          {"Text9", K::TextBox, " ", 17, 51, 3, 12, 9, 10},
          {"Text10", K::TextBox, " ", 17, 64, 3, 12, 10, 10},
          {"Text12", K::MultiLineText, " ", 0, 31, 11, 45, 11, 512, true},
          {"Command1", K::Button, "SAVE", 17, 0, 3, 12, 12},
          {"Command2", K::Button, "NEXT", 17, 13, 3, 12, 13},
          {"Command3", K::Button, "PREVIOUS", 17, 26, 3, 12, 14},
          {"Command4", K::Button, "SEARCH", 20, 0, 3, 12, 15},
          {"Command5", K::Button, "EXIT", 20, 51, 3, 12, 16},
          {"Command6", K::Button, "DELETE", 20, 38, 3, 12, 17},
          {"Text13", K::TextBox, " ", 14, 10, 3, 28, 6, 25},
          {"Label1", K::Label, " NAME", 0, 1, 1, 12, 18},
          {"Label2", K::Label, " ADDRESS", 4, 1, 1, 12, 19},
          {"Label3", K::Label, " CITY", 12, 4, 1, 6, 20},
          {"Label4", K::Label, " STATE", 12, 40, 1, 8, 21},
          {"Label5", K::Label, " ZIP", 12, 54, 1, 6, 22},
          {"Label6", K::Label, " PHONE", 15, 3, 1, 7, 23},
          {"Label7", K::Label, " COMMODITES", 15, 38, 1, 12, 24},
          {"Command7", K::Button, "NAME LIST ", 20, 13, 3, 12, 25},
          {"Command8", K::Button, "CLEAR ", 20, 26, 3, 12, 26},
          {"Command9", K::Button, "DATA PATH ", 20, 64, 3, 12, 27},
      }};
  return spec;
}

namespace {

// " END - No. of Records : " and the count with one leading blank, then one
// blank, as the number was printed.
std::string CountTitle(const char* head, int32_t count) {
  return std::string(head) + " " + std::to_string(count) + " ";
}

class MainForm : public FormLogic {
 public:
  explicit MainForm(Palomet& app) : app_(app) {}

  void Load() override {
    // The toolkit's screen appearance needs no setting in FINAL CUT: its
    // theme draws the forms.
    app_.ClearCard(app_.mainCard);
  }

  void KeyDown(const std::string& control, int key, int /*shift*/) override {
    if (control != "Text1") return;
    app_.cardState = kCardTyping;
    if (key != kKeyEnter && key != kKeyDown) return;
    QnUnlockRecord(app_.handle);
    app_.ClearCard(app_.mainCard);
    Control& text1 = Main()["Text1"];
    text1.SetText(Capitals(text1.Text()));
    LookUpAndShow(text1.Text());
  }

  void LostFocus(const std::string& control) override {
    if (control != "Text1" || app_.cardState != kCardTyping) return;
    QnUnlockRecord(app_.handle);
    app_.ClearCard(app_.mainCard);
    // The box keeps the case typed; the look-up uses capitals.
    LookUpAndShow(Capitals(Main()["Text1"].Text()));
  }

  void GotFocus(const std::string& control) override {
    if (control == "Text2") Main()["Command1"].SetDefault(true);
  }

  void Click(const std::string& control) override {
    if (control == "Command1") Save();
    else if (control == "Command2") Step(&QnNext, &QnEof, "      At last record", " END - No. of Records : ", &QnLast);
    else if (control == "Command3") Step(&QnPrev, &QnBof, "          At first record", " BEGINNING - No. of Records : ", &QnFirst);
    else if (control == "Command4") app_.GetForm(FormId::Search).Show();
    else if (control == "Command5") Exit();
    else if (control == "Command6") Delete();
    else if (control == "Command7") NameList();
    else if (control == "Command8") Clear();
    else if (control == "Command9") app_.GetForm(FormId::Dp).Show();
  }

 private:
  Form& Main() { return app_.MainForm(); }

  bool NameIsBlank() {
    return PadOrCut(Main()["Text1"].Text(), field::rName.length) ==
           std::string(field::rName.length, ' ');
  }

  void NeedAName() { app_.ui().MessageBox("    Retry", "Need a name", MsgButtons::Ok); }

  void LookUpAndShow(const std::string& name) {
    app_.LookUpName(PadOrCut(name, field::rName.length), app_.mainCard);
    if (app_.cardState != kCardNew) app_.ShowCard(app_.mainCard);
    Main()["Text2"].SetFocus();
  }

  void Save() {
    if (NameIsBlank()) {
      NeedAName();
    } else {
      if (app_.cardState != kCardNew) app_.UpdateCard();
      else app_.InsertCard();
      app_.ClearCard(app_.mainCard);
      app_.ShowCard(app_.mainCard);
    }
    app_.SetMainFocus();
  }

  using Move = void (*)(int16_t, int16_t&);
  using AtEnd = int16_t (*)(int16_t);

  // NEXT and PREVIOUS: step in the current index; at the end say so and
  // stay on the card shown. A name that was looked up and not found (a new
  // card being typed, or an empty card file) leaves no current record to
  // step from: that is a beep, and the card being typed stays as it is.
  void Step(Move move, AtEnd atEnd, const char* text, const char* title, Move back) {
    if (IsEmptyOrBlank(Main()["Text1"].Text())) return;
    int16_t err = 0;
    QnUnlockRecord(app_.handle);
    move(app_.handle, err);
    if (err == QnErrNoRecord) {
      app_.ui().Beep();
      return;
    }
    app_.Check(err);
    if (!atEnd(app_.handle)) {
      app_.ClearCard(app_.mainCard);
      app_.cardState = kCardRead;
      app_.ReadCard(app_.mainCard, QnLockModeFailOrLock);
    } else {
      app_.ui().MessageBox(text, CountTitle(title, QnRecordCount(app_.handle)), MsgButtons::Ok);
      back(app_.handle, err);
      app_.Check(err);
    }
    app_.ShowCard(app_.mainCard);
  }

  void Exit() {
    QnUnlockRecord(app_.handle);
    Main().Unload();
    app_.End(0, "");
  }

  void Delete() {
    if (NameIsBlank()) {
      NeedAName();
    } else if (app_.cardState == kCardRead) {
      int16_t err = 0;
      const MsgAnswer answer =
          app_.ui().MessageBox("This DELETES current record", "DELETE", MsgButtons::OkCancel);
      // The card leaves the screen either way, so its lock goes too (kept,
      // it would bar every program from the card until this one ends).
      QnUnlockRecord(app_.handle);
      if (answer == MsgAnswer::Ok) {
        QnDelete(app_.handle, err);
        app_.Check(err);
      }
      QnFirst(app_.handle, err);
      app_.Check(err);
      app_.ClearCard(app_.mainCard);
      app_.ShowCard(app_.mainCard);
    }
    app_.SetMainFocus();
  }

  void NameList() {
    if (QnRecordCount(app_.handle) != 0) {
      Control& button = Main()["Command7"];
      button.SetCaption("WAIT");
      Form& list = app_.GetForm(FormId::Namelist);
      list.Show();
      if (app_.abortFlag == kAbortAsked) {
        list.Unload();
        app_.SetMainFocus();
      }
      button.SetCaption("NAME LIST ");
    } else {
      app_.ui().MessageBox("Error in PICK VENDOR", "No Records found", MsgButtons::Ok);
      app_.SetMainFocus();
    }
  }

  void Clear() {
    QnUnlockRecord(app_.handle);
    app_.ClearCard(app_.mainCard);
    app_.ShowCard(app_.mainCard);
    int16_t err = 0;
    QnFirst(app_.handle, err);
    app_.Check(err);
    app_.SetMainFocus();
  }

  Palomet& app_;
};

}  // namespace

std::unique_ptr<FormLogic> MakeMainForm(Palomet& app) { return std::make_unique<MainForm>(app); }

}  // namespace pal
