#include "common/data_folder.h"

#include <system_error>

namespace snapmend {

std::filesystem::path programFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

std::filesystem::path dataFolderFor(const std::filesystem::path& programDir) {
    // An installed program sits in <prefix>/bin; its data in <prefix>/share/snapmend. A build tree
    // has no such folder and keeps the data beside the programs.
    const auto installed = programDir.parent_path() / "share" / "snapmend";
    std::error_code ec;
    if (std::filesystem::is_directory(installed, ec)) return installed;
    return programDir;
}

std::filesystem::path dataFolder() { return dataFolderFor(programFolder()); }

} // namespace snapmend
