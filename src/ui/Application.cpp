#include "ui/Application.hpp"

TMainFrm* MainFrm = nullptr;
QWidget* SplashFrm = nullptr;
