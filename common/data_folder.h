// Where the program's data (signature databases, user guide) lives: beside the program in a build
// tree, in ../share/snapmend next to bin/ once installed.
#pragma once

#include <filesystem>

namespace snapmend {

// The folder of the running executable (from /proc/self/exe; the working folder if that fails).
std::filesystem::path programFolder();

// The data folder of a program in programDir: programDir/../share/snapmend when that folder
// exists, else programDir itself.
std::filesystem::path dataFolderFor(const std::filesystem::path& programDir);

// dataFolderFor(programFolder()).
std::filesystem::path dataFolder();

} // namespace snapmend
