// The forms and controls palomet's logic works with. The real program gets
// them from the FINAL CUT widget toolkit (finalcut_ui), the tests from a
// headless implementation (headless_ui); the logic never sees which.
//
// Texts are bytes of the PC character set (code page 437), as stored in the
// card file. Positions are character cells inside a form, counted from 0.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace pal {

enum class FormId { Palomet, Dp, Search, Namelist, PerBar };

enum class ControlKind { TextBox, MultiLineText, Button, Label, Frame, Option, ListBox };

// Key codes as the key-down event reports them: the PC key codes.
inline constexpr int kKeyBack = 8;
inline constexpr int kKeyTab = 9;
inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyEscape = 27;
inline constexpr int kKeySpace = 32;
inline constexpr int kKeyUp = 38;
inline constexpr int kKeyDown = 40;  // the Down arrow
inline constexpr int kKeyOther = 0;  // a key without a code of its own here

struct ControlSpec {
  const char* name;
  ControlKind kind;
  const char* caption;  // caption, or first text of a text box
  int row, col, height, width;
  int tab;               // tab order from 0
  int maxLength = 0;     // text boxes: most characters typed, 0 no limit
  bool ownsEnter = false;  // its key-down handler acts on Enter itself
  const char* frame = nullptr;  // option buttons: the frame that groups them
};

struct FormSpec {
  FormId id;
  const char* name;
  const char* caption;
  int row, col, height, width;  // on the screen
  bool maximized;
  std::vector<ControlSpec> controls;  // in the toolkit's numbering order
};

// The layout tables of the five forms (each form's module holds its own).
const FormSpec& MainFormSpec();
const FormSpec& DpFormSpec();
const FormSpec& SearchFormSpec();
const FormSpec& NamelistFormSpec();
const FormSpec& PerBarFormSpec();
const FormSpec& SpecOf(FormId id);

// Controls in the order the Tab key visits them (labels and frames never
// take the focus).
std::vector<const ControlSpec*> TabOrder(const FormSpec& spec);

enum class MsgButtons { Ok, OkCancel };
enum class MsgAnswer { Ok, Cancel };

// What happens on the forms, delivered to the program's logic.
class FormEvents {
 public:
  virtual ~FormEvents() = default;
  virtual void Load(FormId form) = 0;
  virtual void Click(FormId form, const std::string& control) = 0;
  virtual void KeyDown(FormId form, const std::string& control, int key, int shift) = 0;
  virtual void GotFocus(FormId form, const std::string& control) = 0;
  virtual void LostFocus(FormId form, const std::string& control) = 0;
};

class Control {
 public:
  explicit Control(const ControlSpec& spec) : spec_(spec) {}
  virtual ~Control() = default;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  const ControlSpec& Spec() const { return spec_; }
  const std::string& Name() const { return name_; }

  // Text of a text box.
  virtual std::string Text() const = 0;
  virtual void SetText(const std::string& text) = 0;
  // Caption of a button, label, frame or option button.
  virtual std::string Caption() const = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  // Selected state of an option button.
  virtual bool Value() const = 0;
  virtual void SetValue(bool selected) = 0;
  // The default-button attribute: while on, Enter pressed in a control that
  // does not act on Enter itself clicks this button.
  virtual bool IsDefault() const = 0;
  virtual void SetDefault(bool on) = 0;
  virtual void SetFocus() = 0;
  // List boxes: entries in the order added; the selected one, -1 for none.
  virtual void AddItem(const std::string& item) = 0;
  virtual int ItemCount() const = 0;
  virtual std::string Item(int index) const = 0;
  virtual int ListIndex() const = 0;

 private:
  const ControlSpec& spec_;
  std::string name_{spec_.name};
};

// A form is loaded the first time it is shown (or loaded explicitly): its
// controls take their first texts and captions and its load event runs.
// Hiding keeps it loaded with everything typed in it; unloading forgets.
class Form {
 public:
  Form(const FormSpec& spec, FormEvents*& events) : spec_(spec), events_(events) {}
  virtual ~Form() = default;
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  const FormSpec& Spec() const { return spec_; }
  Control& Get(const std::string& name);
  Control& operator[](const std::string& name) { return Get(name); }

  virtual std::string Caption() const = 0;
  virtual void SetCaption(const std::string& caption) = 0;

  void Load();
  // Loads the form when needed and shows it, unless its load hid or
  // unloaded it again; the focus goes to its first control in tab order.
  void Show();
  void Hide();
  void Unload();
  bool IsLoaded() const { return loaded_; }
  bool IsVisible() const { return visible_; }

  // The button whose default attribute is on, or null.
  Control* DefaultButton();

 protected:
  void AddControl(std::unique_ptr<Control> control) { controls_.push_back(std::move(control)); }
  const std::vector<std::unique_ptr<Control>>& Controls() const { return controls_; }
  // Destroys the controls, the last first (a toolkit that parents one
  // control's widget to another's needs them gone before their window).
  void DestroyControls() {
    while (!controls_.empty()) controls_.pop_back();
  }
  // The toolkit's part: put every control back to its first text and
  // caption, and make the form appear or disappear.
  virtual void ResetControls() = 0;
  virtual void Display(bool shown) = 0;

 private:
  const FormSpec& spec_;
  FormEvents*& events_;
  std::vector<std::unique_ptr<Control>> controls_;
  bool loaded_ = false;
  bool visible_ = false;
  bool loading_ = false;
  bool hiddenWhileLoading_ = false;
};

// The screen as the logic sees it.
class Ui {
 public:
  virtual ~Ui() = default;
  void SetEvents(FormEvents* events) { events_ = events; }

  virtual Form& GetForm(FormId id) = 0;
  virtual MsgAnswer MessageBox(const std::string& text, const std::string& title,
                               MsgButtons buttons) = 0;
  virtual void Beep() = 0;
  // Lets the user act (click ABORT) in the middle of a long task.
  virtual void ProcessPendingEvents() = 0;
  // Ends the program: the event loop stops and the text is shown on the
  // plain screen afterwards (empty for none).
  virtual void EndProgram(int exitCode, const std::string& text) = 0;

 protected:
  FormEvents* events_ = nullptr;
};

// A key pressed in a control. A button answers Enter and Space with its
// click. Other controls get their key-down event, then, for Enter in a
// control that does not act on Enter itself, a click of the form's default
// button.
void DeliverKey(Form& form, Control& control, int key, int shift, FormEvents& events);

}  // namespace pal
