// Folders and files of the machine-wide settings, written so that a crash or a full disk
// never leaves part of a file behind. Each returns 0 or the errno of the step that failed.
#pragma once

#include <string>

namespace sonvane {

// mkdir that accepts an existing folder; new folders are made readable by everyone, whatever
// the umask, because the user service reads what root wrote.
int makeFolder(const std::string &path);
// makeFolder for the path and every folder above it.
int makeFolders(const std::string &path);

enum class FilePublish {
    Replace,    // rename over an existing file
    CreateOnly, // link, which refuses an existing name (EEXIST)
};

// Writes the data to a temporary file in the target's folder (mode 0644, synced), then puts
// it in place as the target.
int writeFileWhole(const std::string &folder, const std::string &target, const std::string &data,
                   FilePublish publish);

} // namespace sonvane
