#include "ui/Application.hpp"

namespace ui {

TMainFrm* MainFrm = nullptr;

}  // namespace ui
