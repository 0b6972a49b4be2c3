#pragma once

class QApplication;

// The tool's fixed look on every machine: the Fusion widget style and the CJK font the set-up
// installs, at a fixed pixel size; also registers the compiled-in pictures.
void ApplyDeskLook(QApplication& app);

// Family of the font the tool asks for.
constexpr const char* kDeskFontFamily = "WenQuanYi Micro Hei";
constexpr int kDeskFontPixelSize = 12;
