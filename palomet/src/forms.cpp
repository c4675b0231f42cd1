/*
 * Runs the life of a form and routes its keys without knowing the toolkit. Show goes through Load,
 * which resets the controls and then lets the load event change them, while the derived form's
 * ResetControls and Display do the toolkit's share. DeliverKey turns one key into key-down and
 * click events.
 */
#include "forms.h"

#include <algorithm>
#include <stdexcept>

namespace pal {

const FormSpec& SpecOf(FormId id) {
  switch (id) {
    case FormId::Palomet: return MainFormSpec();
    case FormId::Dp: return DpFormSpec();
    case FormId::Search: return SearchFormSpec();
    case FormId::Namelist: return NamelistFormSpec();
    case FormId::PerBar: return PerBarFormSpec();
  }
  throw std::logic_error("unknown form");
}

std::vector<const ControlSpec*> TabOrder(const FormSpec& spec) {
  std::vector<const ControlSpec*> order;
  for (const ControlSpec& c : spec.controls) {
    if (c.kind != ControlKind::Label && c.kind != ControlKind::Frame) order.push_back(&c);
  }
  // Controls with equal tab numbers keep their order in the layout table.
  std::stable_sort(order.begin(), order.end(),
                   [](const ControlSpec* a, const ControlSpec* b) { return a->tab < b->tab; });
  return order;
}

Control& Form::Get(const std::string& name) {
  for (auto& c : controls_) {
    if (c->Name() == name) return *c;
  }
  throw std::logic_error("form " + std::string(spec_.name) + " has no control " + name);
}

void Form::Load() {
  if (loaded_) return;
  ResetControls();
  // Set before the load event runs, so a Load or Show from its handler does not reset the controls
  // again.
  loaded_ = true;
  loading_ = true;
  hiddenWhileLoading_ = false;
  struct LoadingMark {
    bool& mark;
    ~LoadingMark() { mark = false; }
  } mark{loading_};
  if (events_) events_->Load(spec_.id);
}

void Form::Show() {
  Load();
  if (!loaded_ || hiddenWhileLoading_) {
    hiddenWhileLoading_ = false;
    return;
  }
  visible_ = true;
  Display(true);
  std::vector<const ControlSpec*> order = TabOrder(spec_);
  if (!order.empty()) Get(order.front()->name).SetFocus();
}

void Form::Hide() {
  // Recorded before the visible_ test: a load handler's Hide would otherwise return there, and
  // Show would display the form anyway.
  if (loading_) hiddenWhileLoading_ = true;
  if (!visible_) return;
  visible_ = false;
  Display(false);
}

void Form::Unload() {
  Hide();
  loaded_ = false;
}

Control* Form::DefaultButton() {
  for (auto& c : controls_) {
    if (c->Spec().kind == ControlKind::Button && c->IsDefault()) return c.get();
  }
  return nullptr;
}

void DeliverKey(Form& form, Control& control, int key, int shift, FormEvents& events) {
  FormId id = form.Spec().id;
  if (control.Spec().kind == ControlKind::Button) {
    if (key == kKeyEnter || key == kKeySpace) events.Click(id, control.Name());
    return;
  }
  events.KeyDown(id, control.Name(), key, shift);
  if (key != kKeyEnter || control.Spec().ownsEnter) return;
  // Looked up after the key-down handler, so a handler that hides the form or switches the default
  // button off prevents the click.
  if (Control* button = form.DefaultButton(); button && form.IsVisible()) {
    events.Click(id, button->Name());
  }
}

}  // namespace pal
