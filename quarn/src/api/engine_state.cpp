#include "api/engine_state.h"

namespace eng {

State& Engine() {
  static State state;
  return state;
}

}  // namespace eng

QnWorkingState QnGetWorkingState() {
  const eng::State& e = eng::Engine();
  QnWorkingState view;
  view.currentHandle = e.currentHandle;
  view.database = &e.work;
  view.fields = &e.fields;
  view.indexNames = &e.indexNames;
  view.index = QnLoadedIndex{QnTrimText(e.indexWork.name), e.index.unique, e.index.segments};
  return view;
}
