// Where the program finds its outside tools and resource folders: the copy
// under recursos/ first, then the executable search path, then fixed fallbacks.
// Reads the environment on every call; thread-safe while nobody changes it.
#pragma once

#include <string>
#include <vector>

namespace lecturnia::toolpath {

// The folder of the running program file; "." when it cannot be determined.
std::string Base();
// LECTURNIA_RECURSOS when set and not empty; else Base()/recursos, or
// PREFIX/share/lecturnia once installed.
std::string Recursos();
// TESSDATA_PREFIX when set and not empty; else Recursos()/tessdata.
std::string Tessdata();

// Recursos()/subcarpeta/programa when that exists and is not a folder; else
// Resolve(programa, alternativas).
std::string Exe(const std::string& subcarpeta, const std::string& programa,
                const std::vector<std::string>& alternativas);
// The program found through PATH; else the first fallback that exists and is
// not a folder; else the bare name, so that starting it fails with the
// system's not-found error.
std::string Resolve(const std::string& programa, const std::vector<std::string>& alternativas);

// The Tesseract program: recursos/tesseract/tesseract, PATH, /usr/bin, /usr/local/bin.
std::string ProgramaTesseract();
// ImageMagick: "magick" (version 7) where there is one, else "convert" (version
// 6, which takes the same command lines), each looked up as Exe does.
std::string ProgramaMagick();

}  // namespace lecturnia::toolpath
