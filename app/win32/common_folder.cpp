/*
 * Asks the shell for the application data folder shared by all users; failure gives an empty path.
 */
#include "app/common_folder.h"

#include <windows.h>
#include <shlobj.h>

namespace sonvane {

std::filesystem::path commonDataFolder() {
    wchar_t folder[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) !=
        S_OK)
        return {};
    return std::filesystem::path(folder);
}

} // namespace sonvane
