#include "app/posix/settings_store_file.h"

#include "app/posix/sonvane_root.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sonvane {

namespace {

// The same limit as the registry query's buffer.
constexpr size_t kMaxStoredBytes = 1024;
// Readable by everyone: the service runs as each logged-in user and reads it.
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

std::string etcFolder(const std::string &root) {
    return root + "/etc";
}
std::string vendorFolder(const std::string &root) {
    return etcFolder(root) + "/Tarnwick";
}
std::string productFolder(const std::string &root) {
    return vendorFolder(root) + "/Tarn-Sonvane";
}

// mkdir that accepts an existing folder; returns 0 or the errno.
int makeFolder(const std::string &path) {
    if (mkdir(path.c_str(), kFolderMode) == 0) {
        // Explicitly, so that a restrictive umask does not hide the setting from users.
        chmod(path.c_str(), kFolderMode);
        return 0;
    }
    int error = errno;
    struct stat st;
    if (error == EEXIST) return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    return error;
}

// mkdir -p, for the prefix folders that a real system always has.
int makeFolders(const std::string &path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        int error = makeFolder(path.substr(0, slash));
        if (error) return error;
    }
    return makeFolder(path);
}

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

// Writes beside the target and renames over it, so that a crash or a full disk leaves
// either the old value or the new one, never part of one.
int replaceFile(const std::string &folder, const std::string &target, const std::string &data) {
    std::string temp = folder + "/.address.XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    int error = 0;
    if (fchmod(fd, kFileMode) != 0 || !writeAll(fd, data) || fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && !error) error = errno;
    if (!error && rename(name.data(), target.c_str()) != 0) error = errno;
    if (error) unlink(name.data());
    return error;
}

} // namespace

std::string FileSettingsStore::filePath() const {
    return productFolder(root_) + "/address";
}

bool FileSettingsStore::readAddress(std::string &address) {
    address.clear();
    // Non-blocking, so that a FIFO in its place cannot stall the start.
    int fd = open(filePath().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<size_t>(st.st_size) <= kMaxStoredBytes;
    std::string data;
    if (ok) {
        char buffer[kMaxStoredBytes + 1];
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
            data.append(buffer, static_cast<size_t>(n));
            if (data.size() > kMaxStoredBytes) {
                ok = false;
                break;
            }
        }
    }
    close(fd);
    // A NUL byte cannot come from a command line: such a file is not a stored address.
    if (!ok || data.find('\0') != std::string::npos) return false;
    address = data;
    return true;
}

bool FileSettingsStore::writeAddress(const std::string &address, Failure &failure) {
    struct Level {
        Step step;
        int (*make)(const std::string &);
        std::string path;
    };
    const Level levels[] = {{Step::OpenRoot, makeFolders, etcFolder(root_)},
                            {Step::CreateVendor, makeFolder, vendorFolder(root_)},
                            {Step::CreateProduct, makeFolder, productFolder(root_)}};
    int error = 0;
    failure = Failure{};
    for (const Level &level : levels) {
        failure.step = level.step;
        error = level.make(level.path);
        if (error) break;
    }
    if (!error) {
        failure.step = Step::WriteValue;
        error = replaceFile(productFolder(root_), filePath(), address);
    }
    if (!error) return true;
    failure.code = error;
    // Wherever the rights run out, the user's remedy is the same.
    failure.accessDenied = error == EACCES || error == EPERM;
    return false;
}

std::unique_ptr<SettingsStore> makeSystemSettingsStore() {
    return std::make_unique<FileSettingsStore>(sonvaneRoot());
}

} // namespace sonvane
