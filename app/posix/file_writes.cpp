/*
 * Creates folders and publishes files, handing failures back as errno values. File data goes to a
 * temporary name first; only once its mode is set and its bytes are written, synced and closed
 * does one rename or link put it under the target name.
 */
#include "app/posix/file_writes.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sonvane {

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

// write may take fewer bytes than asked, so each round continues at the first unwritten byte.
bool writeAll(int fd, const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

int makeFolder(const std::string &path) {
    if (mkdir(path.c_str(), kFolderMode) == 0) {
        chmod(path.c_str(), kFolderMode);
        return 0;
    }
    int error = errno;
    struct stat st;
    // stat follows symbolic links, so a link to a folder is accepted too; an existing name of
    // another kind gives ENOTDIR.
    if (error == EEXIST) return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    return error;
}

int makeFolders(const std::string &path) {
    // The search starts at 1 to skip a leading slash: "/a/b/c" makes "/a", then "/a/b", and the
    // call after the loop makes the full path.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        int error = makeFolder(path.substr(0, slash));
        if (error) return error;
    }
    return makeFolder(path);
}

int writeFileWhole(const std::string &folder, const std::string &target, const std::string &data,
                   FilePublish publish) {
    // The temporary file shares the target's folder because neither rename nor link can cross file
    // systems.
    std::string temp = folder + "/.sonvane.XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    int error = 0;
    if (fchmod(fd, kFileMode) != 0 || !writeAll(fd, data) || fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && !error) error = errno;
    if (!error) {
        int placed = publish == FilePublish::Replace ? rename(name.data(), target.c_str())
                                                     : link(name.data(), target.c_str());
        if (placed != 0) error = errno;
    }
    // After a link the temporary name is a second name of the file; after a rename it is gone.
    if (error || publish == FilePublish::CreateOnly) unlink(name.data());
    return error;
}

} // namespace sonvane
