// palomet's program: its state, start-up and the card routines every form
// shares. The forms' event handlers live in their own modules (main_form,
// search_form, namelist_form, dp_form, per_bar) and reach this state.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "card.h"
#include "forms.h"

namespace pal {

inline constexpr const char* kDataPathFile = "PalDP.dat";
inline constexpr const char* kDatabaseFile = "pal.dat";
inline constexpr size_t kDataPathLength = 25;

// Card state: what the card on the main form is.
inline constexpr int16_t kCardNew = 0;      // not in the database yet
inline constexpr int16_t kCardRead = -1;    // read from the database, locked by us
inline constexpr int16_t kCardTyping = 2;   // a name is being typed

inline constexpr int16_t kAbortAsked = -1;

// Thrown when the program has ended (EXIT or a fatal error) to leave the
// event handler that was running; caught where events enter the logic.
struct ProgramEnd {};

// One form's event handlers; a form module overrides those it handles.
class FormLogic {
 public:
  virtual ~FormLogic() = default;
  virtual void Load() {}
  virtual void Click(const std::string& /*control*/) {}
  virtual void KeyDown(const std::string& /*control*/, int /*key*/, int /*shift*/) {}
  virtual void GotFocus(const std::string& /*control*/) {}
  virtual void LostFocus(const std::string& /*control*/) {}
};

class Palomet : public FormEvents {
 public:
  explicit Palomet(Ui& ui);
  ~Palomet() override;

  // Reads the data directory, shows the main form (and the data-path form
  // when no directory is set), then opens pal.dat or creates it. Returns
  // false when the program ended during start-up.
  bool Start();

  // Shared card routines.
  void ClearCard(Card& card);
  void ShowCard(const Card& card);
  void LookUpName(const std::string& name, Card& card);
  // QnGetRecord of the current card. A card that could not be read is left
  // blank, so that it has no name and nothing can be saved over it.
  void ReadCard(Card& card, int16_t lockMode);
  void UpdateCard();
  void InsertCard();
  // Shows or handles an engine error code; returns it when the program
  // goes on, throws ProgramEnd when it ends.
  int16_t ReportError(int16_t code);
  // Every engine call is followed by this.
  void Check(int16_t err) {
    if (err != 0) ReportError(err);
  }

  // Ends the program: closes every database and stops the event loop.
  [[noreturn]] void End(int exitCode, const std::string& text);
  bool Ended() const { return ended_; }
  // Ends the program from outside its forms, as EXIT does but drawing
  // nothing (the terminal may be gone): the card's lock goes and every
  // database is closed. Nothing when the program has ended already.
  void EndOnRequest(int exitCode);
  // Lets pending events run; leaves the running handler when they ended
  // the program.
  void DoEvents();

  Form& GetForm(FormId id) { return ui_.GetForm(id); }
  Form& MainForm() { return ui_.GetForm(FormId::Palomet); }
  void SetMainFocus() { MainForm()["Text1"].SetFocus(); }
  Ui& ui() { return ui_; }

  // FormEvents: each event goes to its form's handlers.
  void Load(FormId form) override;
  void Click(FormId form, const std::string& control) override;
  void KeyDown(FormId form, const std::string& control, int key, int shift) override;
  void GotFocus(FormId form, const std::string& control) override;
  void LostFocus(FormId form, const std::string& control) override;

  // Program state.
  std::string dataDir;          // without surrounding blanks; empty when not set
  std::string databaseName;     // dataDir + "pal.dat"
  bool pathSet = false;
  int16_t handle = 0;           // 0: the engine picks the slot
  int16_t cardState = kCardNew;
  Card mainCard{};
  Card searchCard{};
  Card listCard{};
  Card saveCard{};
  bool searchRunning = false;   // a text scan is filling the name list
  int16_t abortFlag = 0;
  int sortOption = 1;
  std::string sortIndex = "rname";

 private:
  void ReadDataPath();
  void OpenOrCreateDatabase();
  void CreateDatabase();
  void EndIfNotWritable(int16_t err);
  void FillSaveCard();
  template <typename Handler>
  void Deliver(FormId form, Handler handler);

  Ui& ui_;
  std::array<std::unique_ptr<FormLogic>, 5> forms_;
  bool ended_ = false;
};

// A data directory the data-path form accepts: printable characters ending
// with "/" (trailing blanks aside) that fit the 25 bytes of PalDP.dat.
bool IsValidDataPath(const std::string& text);

// The data directory held by the bytes of PalDP.dat's first record, without
// surrounding blanks; nothing when they hold no directory the form would
// accept. A line end after the path (a file written with an editor) counts
// as trailing blanks.
std::optional<std::string> DataPathFromRecord(const std::string& record);

// The bar of the progress form after done of total cards.
std::string ProgressBar(int32_t done, int32_t total);

// The form modules' handlers.
std::unique_ptr<FormLogic> MakeMainForm(Palomet& app);
std::unique_ptr<FormLogic> MakeDpForm(Palomet& app);
std::unique_ptr<FormLogic> MakeSearchForm(Palomet& app);
std::unique_ptr<FormLogic> MakeNamelistForm(Palomet& app);
std::unique_ptr<FormLogic> MakePerBarForm(Palomet& app);

}  // namespace pal
