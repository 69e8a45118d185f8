#pragma once

#include <string>

#include "report/Spectrogram.h"

// The spectrogram picture of `set` as a PNG file of width x height pixels, for
// a program without a window of its own: it draws off screen, with Qt's GUI
// module behind this plain interface. An existing file is replaced only by a
// whole picture. On failure returns false and sets `error` to a sentence
// naming the path.
bool writeSpectrogramPicture(const SpectrogramSet& set, const std::string& path, int width, int height,
                             std::string& error);
