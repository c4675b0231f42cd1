// The progress form Per_bar: a bar of upper half blocks while the name list
// is built, and ABORT to stop the build.
#include "pal.h"

namespace pal {

const FormSpec& PerBarFormSpec() {
  using K = ControlKind;
  static const FormSpec spec{FormId::PerBar, "Per_bar", " SORTING ", 3, 15, 8, 49, false,
                             {
                                 {"Label2", K::Label, " 0%          50%         100%", 0, 8, 1, 30, 1},
                                 {"Label1", K::Label, " ", 1, 8, 1, 30, 0},
                                 {"Command1", K::Button, "ABORT ", 3, 17, 3, 12, 2},
                             }};
  return spec;
}

namespace {

class PerBarForm : public FormLogic {
 public:
  explicit PerBarForm(Palomet& app) : app_(app) {}
  void Load() override { app_.abortFlag = 0; }
  void Click(const std::string& control) override {
    if (control == "Command1") app_.abortFlag = kAbortAsked;
  }

 private:
  Palomet& app_;
};

}  // namespace

std::unique_ptr<FormLogic> MakePerBarForm(Palomet& app) { return std::make_unique<PerBarForm>(app); }

}  // namespace pal
