/*
 * Runs the program around one engine handle and one set of cards shared by the forms. Start-up
 * finds the data directory, shows the main form and opens or creates the card file; after that,
 * work arrives as events, which Deliver() passes to the handlers of the form concerned. Engine
 * errors go through Check() to ReportError(), which either returns so that the handler goes on or
 * calls End(). End() throws ProgramEnd to unwind the running handler, and ended_ keeps later
 * events from reaching the forms.
 */
#include "pal.h"

#include <quarn/quarn.h>

#include <algorithm>
#include <vector>

namespace pal {

// Deliver() uses a form's slot without testing it for null, so the five handlers are in place
// before SetEvents() lets events in.
Palomet::Palomet(Ui& ui) : ui_(ui) {
  forms_[static_cast<int>(FormId::Palomet)] = MakeMainForm(*this);
  forms_[static_cast<int>(FormId::Dp)] = MakeDpForm(*this);
  forms_[static_cast<int>(FormId::Search)] = MakeSearchForm(*this);
  forms_[static_cast<int>(FormId::Namelist)] = MakeNamelistForm(*this);
  forms_[static_cast<int>(FormId::PerBar)] = MakePerBarForm(*this);
  ui_.SetEvents(this);
}

// The Ui is only referenced and can outlive this object, so it must not keep a pointer to it.
Palomet::~Palomet() { ui_.SetEvents(nullptr); }

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

bool Palomet::Start() {
  try {
    ReadDataPath();
    MainForm().Show();
    if (!pathSet) {
      Form& dp = GetForm(FormId::Dp);
      dp.Show();
      dp["Text1"].SetFocus();
    }
    // An accepted directory ends with "/", so plain joining is enough; an empty dataDir leaves
    // just the file name.
    databaseName = dataDir + kDatabaseFile;
    OpenOrCreateDatabase();
    return true;
  } catch (const ProgramEnd&) {
    return false;
  }
}

// PalDP.dat holds the data directory in its first 25 bytes, blank-padded.
// It counts as set when the file's length in 25-byte records, rounded to the
// nearest whole number, is at least 1 (a shorter file is read as far as it
// goes) and those bytes hold a directory path. Opening it creates it when
// missing.
void Palomet::ReadDataPath() {
  int16_t file = 0;
  pathSet = false;
  if (QnFileOpen(kDataPathFile, QnShareDenyNone, file) == 0) {
    const int64_t size = QnFileSize(file);
    const auto length = static_cast<int64_t>(kDataPathLength);
    // Rounds size / 25 in whole numbers: 12 bytes give (24 + 25) / 50 = 0 and the path is not set,
    // 13 give (26 + 25) / 50 = 1 and it is read.
    if (size >= 0 && (size * 2 + length) / (2 * length) >= 1) {
      int32_t count = static_cast<int32_t>(std::min(size, length));
      std::string record(static_cast<size_t>(count), ' ');
      if (QnFileSeek(file, 0) == 0 && QnFileRead(file, record.data(), count) == 0) {
        record.resize(static_cast<size_t>(count));
        if (std::optional<std::string> dir = DataPathFromRecord(record)) {
          dataDir = *dir;
          pathSet = true;
        }
      }
    }
    QnFileClose(file);
  }
  Form& dp = GetForm(FormId::Dp);
  dp.Load();
  if (pathSet) {
    dp["Text1"].SetText(dataDir);
  } else {
    dataDir.clear();
    dp["Command2"].SetDefault(false);
  }
}

void Palomet::OpenOrCreateDatabase() {
  // Cards are typed in one at a time: each change is synced to the disk.
  QnSetDurability(-1);
  int16_t err = 0;
  if (QnFileExists(databaseName)) {
    QnOpen(databaseName, handle, err);
    // Must come before Check(): ReportError() treats QnOsAccessDenied as a record lock problem and
    // returns, so start-up would carry on without an open card file.
    EndIfNotWritable(err);
    Check(err);
  } else {
    CreateDatabase();
  }
}

// A card file the system will not open for writing, or a directory it will
// not create one in (read-only file, directory or disk): no card could be
// kept, so the program says which file and ends before anything is written.
void Palomet::EndIfNotWritable(int16_t err) {
  if (err != QnOsAccessDenied && err != QnCritWriteProtect) return;
  ui_.MessageBox("CARD FILE CANNOT BE WRITTEN : " + databaseName, "ERROR", MsgButtons::Ok);
  End(1, "");
}

void Palomet::CreateDatabase() {
  std::vector<QnFieldDef> fields;
  for (const char* item : kFieldItems) {
    std::vector<std::string> parts = SplitItem(item);
    fields.push_back(QnFieldDef{parts[0], static_cast<int16_t>(std::stoi(parts[1])),
                                std::stoi(parts[2]), 0});
  }
  int32_t pageSize = -1;
  int32_t preAllocation = 0;
  int16_t err = 0;
  QnCreate(databaseName, pageSize, preAllocation, fields, 4, handle, err);
  EndIfNotWritable(err);
  Check(err);
  for (const char* item : kIndexItems) {
    std::vector<std::string> parts = SplitItem(item);
    const int segments = std::stoi(parts[2]);
    // An index item holds a name, a number, the count of its fields and then that many field
    // names: a count of 2 takes parts 3 and 4. Nothing checks that the parts are there, so the
    // count must match the names listed.
    std::vector<std::string> names(parts.begin() + 3, parts.begin() + 3 + segments);
    QnCreateIndex(handle, parts[0], static_cast<int16_t>(std::stoi(parts[1])), names, err);
    Check(err);
  }
}

// ---------------------------------------------------------------------------
// Card routines
// ---------------------------------------------------------------------------

void Palomet::ClearCard(Card& card) { card.fill(' '); }

void Palomet::ShowCard(const Card& card) {
  Form& main = MainForm();
  main["Text1"].SetText(FieldText(card, field::rName));
  main["Text2"].SetText(FieldText(card, field::add1));
  main["Text3"].SetText(FieldText(card, field::add2));
  main["Text4"].SetText(FieldText(card, field::city));
  main["Text5"].SetText(FieldText(card, field::state));
  main["Text6"].SetText(FieldText(card, field::zip));
  main["Text13"].SetText(FieldText(card, field::phone));
  main["Text12"].SetText(TrimTrailingBlanks(FieldText(card, field::info)));
  // Boxes beyond the words found are emptied, so nothing of the card shown before remains: two
  // words fill Text7 and Text8 and clear Text9 and Text10.
  std::vector<std::string> words = CommodityWords(FieldText(card, field::commodities));
  static const char* const boxes[kMaxCommodities] = {"Text7", "Text8", "Text9", "Text10"};
  for (size_t i = 0; i < kMaxCommodities; ++i) {
    main[boxes[i]].SetText(i < words.size() ? words[i] : "");
  }
}

// Makes the name index current and leaves it so, which is the order later steps through the cards
// follow. When the name is not found, the card is blank but for the name and is already shown;
// when it is found, the card is only read, and showing it is left to the caller.
void Palomet::LookUpName(const std::string& name, Card& card) {
  const std::string key = PadOrCut(name, field::rName.length);
  int16_t err = 0;
  QnSetIndex(handle, "rname", err);
  Check(err);
  QnSeekEqual(handle, key.data(), err);
  Check(err);
  cardState = kCardNew;
  if (QnEof(handle)) {
    ClearCard(card);
    SetField(card, field::rName, key);
    ShowCard(card);
    return;
  }
  cardState = kCardRead;
  ReadCard(card, QnLockModeFailOrLock);
}

void Palomet::ReadCard(Card& card, int16_t lockMode) {
  int16_t err = 0;
  QnGetRecord(handle, card.data(), lockMode, err);
  if (err != 0) {
    // Blanked before the report, because ReportError() may throw and not come back here.
    ClearCard(card);
    ReportError(err);
  }
}

void Palomet::FillSaveCard() {
  Form& main = MainForm();
  ClearCard(saveCard);
  // Stored in capitals because the main form looks names up in capitals; a name saved as typed
  // could be missed by an exact seek.
  SetField(saveCard, field::rName, Capitals(main["Text1"].Text()));
  SetField(saveCard, field::add1, main["Text2"].Text());
  SetField(saveCard, field::add2, main["Text3"].Text());
  SetField(saveCard, field::city, Capitals(main["Text4"].Text()));
  SetField(saveCard, field::state, Capitals(main["Text5"].Text()));
  SetField(saveCard, field::zip, main["Text6"].Text());
  SetField(saveCard, field::commodities,
           PackCommodities({main["Text7"].Text(), main["Text8"].Text(), main["Text9"].Text(),
                            main["Text10"].Text()}));
  SetField(saveCard, field::info, main["Text12"].Text());
  SetField(saveCard, field::phone, main["Text13"].Text());
}

// No key is passed: the record written is the handle's current one, so the card being saved must
// still be the one the handle stands on. The update also releases its lock.
void Palomet::UpdateCard() {
  FillSaveCard();
  int16_t err = 0;
  QnUpdate(handle, saveCard.data(), QnLockModeRelease, err);
  Check(err);
}

void Palomet::InsertCard() {
  FillSaveCard();
  int16_t err = 0;
  QnInsert(handle, saveCard.data(), QnLockModeFailBusy, err);
  Check(err);
}

// ---------------------------------------------------------------------------
// Errors and the end of the program
// ---------------------------------------------------------------------------

int16_t Palomet::ReportError(int16_t code) {
  // Once the program has ended, any further engine error just unwinds the handler, without another
  // message.
  if (ended_) throw ProgramEnd{};
  switch (code) {
    case QnOsPathNotFound:
      ui_.MessageBox("PATH NOT FOUND : " + dataDir, "ERROR", MsgButtons::Ok);
      // End() does not return, so this case cannot fall into the next.
      End(1, "");
    case QnOsAccessDenied:
    case QnErrBusy:
      ui_.MessageBox(code == QnErrBusy ? "RECORD ALREADY IN USE" : "ACCESS DENIED", "RECORD LOCK",
                     MsgButtons::Ok);
      // The program goes on after a lock conflict: the list and search forms close and the user is
      // back at the name box. Callers get control back and must cope with the failed call.
      GetForm(FormId::Namelist).Unload();
      GetForm(FormId::Search).Unload();
      SetMainFocus();
      return code;
    case QnErrNotLocked:
      return code;
    default:
      for (FormId id : {FormId::Palomet, FormId::Namelist, FormId::Search, FormId::Dp}) {
        GetForm(id).Hide();
      }
      End(1, "error : " + std::to_string(code));
  }
}

void Palomet::End(int exitCode, const std::string& text) {
  if (!ended_) {
    // Set before closing, so that events raised while the program shuts down are dropped by
    // Deliver() and a second call skips straight to the throw.
    ended_ = true;
    QnCloseAll();
    ui_.EndProgram(exitCode, text);
  }
  throw ProgramEnd{};
}

void Palomet::EndOnRequest(int exitCode) {
  if (ended_) return;
  QnUnlockRecord(handle);
  // This is called from outside the event handlers, where no Deliver() would catch the exception.
  try {
    End(exitCode, "");
  } catch (const ProgramEnd&) {
    // Ended; a handler that was running leaves at its next engine error or
    // round of events.
  }
}

void Palomet::DoEvents() {
  ui_.ProcessPendingEvents();
  // Events run here are nested inside the current handler, and Deliver() swallows their
  // ProgramEnd. Throwing again carries the end out to the outer handler, such as the loop that
  // fills the name list.
  if (ended_) throw ProgramEnd{};
}

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

template <typename Handler>
void Palomet::Deliver(FormId form, Handler handler) {
  if (ended_) return;
  try {
    handler(*forms_[static_cast<int>(form)]);
  } catch (const ProgramEnd&) {
    // The program has ended; the event loop stops after this event.
  }
}

void Palomet::Load(FormId form) {
  Deliver(form, [](FormLogic& f) { f.Load(); });
}
void Palomet::Click(FormId form, const std::string& control) {
  Deliver(form, [&](FormLogic& f) { f.Click(control); });
}
void Palomet::KeyDown(FormId form, const std::string& control, int key, int shift) {
  Deliver(form, [&](FormLogic& f) { f.KeyDown(control, key, shift); });
}
void Palomet::GotFocus(FormId form, const std::string& control) {
  Deliver(form, [&](FormLogic& f) { f.GotFocus(control); });
}
void Palomet::LostFocus(FormId form, const std::string& control) {
  Deliver(form, [&](FormLogic& f) { f.LostFocus(control); });
}

}  // namespace pal
