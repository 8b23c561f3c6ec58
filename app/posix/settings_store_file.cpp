#include "app/posix/settings_store_file.h"

#include "app/posix/file_writes.h"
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

std::string etcFolder(const std::string &root) {
    return root + "/etc";
}
std::string vendorFolder(const std::string &root) {
    return etcFolder(root) + "/Tarnwick";
}
std::string productFolder(const std::string &root) {
    return vendorFolder(root) + "/Tarn-Sonvane";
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
        // Beside it, then renamed over it: a crash or a full disk leaves the old value or the new.
        error = writeFileWhole(productFolder(root_), filePath(), address, FilePublish::Replace);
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
