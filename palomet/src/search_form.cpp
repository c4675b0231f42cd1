// The search form: chooses the order NEXT and PREVIOUS step in, finds a card
// by the start of its name, city, state or zip, or lists every card whose
// commodities or note contain a text.
#include <quarn/quarn.h>

#include "pal.h"

namespace pal {

const FormSpec& SearchFormSpec() {
  using K = ControlKind;
  static const FormSpec spec{
      FormId::Search, "Search", " Search ", 5, 15, 15, 51, false,
      {
          {"Text1", K::TextBox, " ", 0, 22, 3, 25, 0},
          {"Frame1", K::Frame, "Sort Options", 0, 1, 13, 20, 1},
          {"Option1", K::Option, "NAME", 1, 2, 1, 12, 2, 0, false, "Frame1"},
          {"Option2", K::Option, "CITY", 3, 2, 1, 12, 3, 0, false, "Frame1"},
          {"Option3", K::Option, "STATE", 5, 2, 1, 12, 4, 0, false, "Frame1"},
          {"Option4", K::Option, "ZIP", 7, 2, 1, 12, 5, 0, false, "Frame1"},
          {"Command1", K::Button, "SKIP", 3, 28, 3, 12, 6},
          {"Command2", K::Button, "BEGINNING", 6, 21, 3, 12, 7},
          {"Command3", K::Button, "END ", 6, 35, 3, 12, 8},
          {"Command4", K::Button, "CANCEL", 9, 28, 3, 12, 9},
          {"Option5", K::Option, "COMMODITY", 9, 2, 1, 16, 10, 0, false, "Frame1"},
          {"Option6", K::Option, "STRING SEARCH", 11, 2, 1, 18, 11, 0, false, "Frame1"},
      }};
  return spec;
}

namespace {

enum SortOption { kByName = 1, kByCity, kByState, kByZip, kByCommodity, kByText };

struct OptionChoice {
  const char* button;
  SortOption option;
  const char* index;
  CardField field;  // the index's first segment
};

constexpr OptionChoice kOptions[] = {
    {"Option1", kByName, "rname", field::rName},
    {"Option2", kByCity, "city", field::city},
    {"Option3", kByState, "state", field::state},
    {"Option4", kByZip, "zip", field::zip},
    {"Option5", kByCommodity, "rname", field::commodities},
    {"Option6", kByText, "rname", field::info},
};

const OptionChoice& ChoiceOf(int option) { return kOptions[option - 1]; }

class SearchForm : public FormLogic {
 public:
  explicit SearchForm(Palomet& app) : app_(app) {}

  void Load() override {
    QnUnlockRecord(app_.handle);
    app_.ClearCard(app_.searchCard);
    app_.ShowCard(app_.searchCard);
    Choose(ChoiceOf(kByName));
  }

  void Click(const std::string& control) override {
    for (const OptionChoice& choice : kOptions) {
      if (control == choice.button) return Choose(choice);
    }
    if (control == "Command1") Skip();
    else if (control == "Command2") GoToEnd(&QnFirst);
    else if (control == "Command3") GoToEnd(&QnLast);
    else if (control == "Command4") Cancel();
  }

 private:
  using Move = void (*)(int16_t, int16_t&);

  Form& Search() { return app_.GetForm(FormId::Search); }

  void Choose(const OptionChoice& choice) {
    app_.sortOption = choice.option;
    app_.sortIndex = choice.index;
  }

  void CloseAndFocusMain() {
    Search().Unload();
    app_.SetMainFocus();
  }

  // CANCEL: the focus goes back to the name box too, so that the user can
  // type on at once.
  void Cancel() {
    app_.searchRunning = false;
    CloseAndFocusMain();
  }

  // The "no records" answer; true when the database is empty.
  bool NoRecords() {
    if (QnRecordCount(app_.handle) != 0) return false;
    app_.ui().MessageBox("Error in SEARCH", "No Records found", MsgButtons::Ok);
    return true;
  }

  void SetSortIndex() {
    int16_t err = 0;
    QnSetIndex(app_.handle, app_.sortIndex, err);
    app_.Check(err);
  }

  // Reads the current card locked, shows it on the main form.
  void ShowCurrentCard() {
    app_.cardState = kCardRead;
    app_.ReadCard(app_.searchCard, QnLockModeFailOrLock);
    app_.ShowCard(app_.searchCard);
  }

  // BEGINNING and END.
  void GoToEnd(Move move) {
    if (!NoRecords()) {
      SetSortIndex();
      int16_t err = 0;
      move(app_.handle, err);
      app_.Check(err);
      ShowCurrentCard();
    }
    CloseAndFocusMain();
  }

  void Skip() {
    if (NoRecords()) return CloseAndFocusMain();
    const std::string text = Search()["Text1"].Text();
    if (IsEmptyOrBlank(text)) {
      int16_t err = 0;
      QnFirst(app_.handle, err);
      app_.Check(err);
      ShowCurrentCard();
      return CloseAndFocusMain();
    }
    SetSortIndex();
    if (app_.sortOption <= kByZip) SeekKey(text);
    else ScanText(text);
  }

  // The key search through the chosen index: the first card at or after
  // the text.
  void SeekKey(const std::string& text) {
    std::string key;
    if (app_.sortOption == kByName) {
      key = PadOrCut(TrimBlanks(Capitals(text)), field::rName.length);
    } else {
      key = PadOrCut(Capitals(text), static_cast<size_t>(ChoiceOf(app_.sortOption).field.length)) +
            std::string(field::rName.length, ' ');
    }
    int16_t err = 0;
    QnSeekGreaterOrEqual(app_.handle, key.data(), err);
    app_.Check(err);
    app_.cardState = kCardNew;
    if (!QnEof(app_.handle)) {
      app_.cardState = kCardRead;
      app_.ReadCard(app_.searchCard, QnLockModeFailOrLock);
    }
    app_.ShowCard(app_.searchCard);
    CloseAndFocusMain();
  }

  // The text scans: every card in name order whose commodities (or note)
  // contain the text goes into the name list. Cards are read without
  // locks, so cards other programs hold are read too.
  void ScanText(const std::string& text) {
    const std::string wanted = Capitals(TrimBlanks(text));
    const CardField where = ChoiceOf(app_.sortOption).field;
    Form& names = app_.GetForm(FormId::Namelist);
    // The list holds this scan's matches only.
    names.Unload();
    int matches = 0;
    app_.searchRunning = true;
    names.Load();
    int16_t err = 0;
    QnFirst(app_.handle, err);
    app_.Check(err);
    Control& skip = Search()["Command1"];
    skip.SetCaption("COMPILING");
    while (!QnEof(app_.handle)) {
      app_.ReadCard(app_.searchCard, QnLockModeFailBusy);
      if (Capitals(FieldText(app_.searchCard, where)).find(wanted) != std::string::npos) {
        names["NAMES"].AddItem(FieldText(app_.searchCard, field::rName));
        ++matches;
      }
      QnNext(app_.handle, err);
      app_.Check(err);
    }
    skip.SetCaption("SKIP ");
    Search().Unload();
    if (matches == 0 && app_.sortOption == kByText) {
      app_.searchRunning = false;
      names.Unload();
      app_.ui().MessageBox("Error in SEARCH", "No Records found", MsgButtons::Ok);
      app_.SetMainFocus();
      return;
    }
    names.SetCaption("Palomet NAMES * " + std::to_string(matches) + " matching");
    names.Show();
  }

  Palomet& app_;
};

}  // namespace

std::unique_ptr<FormLogic> MakeSearchForm(Palomet& app) { return std::make_unique<SearchForm>(app); }

}  // namespace pal
