// The platform-neutral part of the file-system operations.
#include "base/fs.h"

#include "base/path.h"

namespace base::fs {

// The source is left with -1, the value close() takes as already closed, so the handle has one
// owner and is closed once.
OutputFile::OutputFile(OutputFile&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_) {
    other.handle_ = -1;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    // Without this test a self-move would close the very handle it is about to keep.
    if (this != &other) {
        (void)close();
        path_ = std::move(other.path_);
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

OutputFile::~OutputFile() { (void)close(); }

InputFile::InputFile(InputFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_), size_(other.size_) {
    // As with OutputFile, the source's destructor then finds nothing to close.
    other.handle_ = -1;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        handle_ = other.handle_;
        size_ = other.size_;
        other.handle_ = -1;
    }
    return *this;
}

InputFile::~InputFile() { close(); }

Result<std::string> absolutePath(const std::string& path) {
    // An absolute path needs no current folder, so it works even where currentDir() fails.
    if (path::native::isAbs(path)) return path::native::clean(path);
    auto here = currentDir();
    if (!here) return fail(std::move(here.error()));
    return path::join(*here, path);
}

}  // namespace base::fs
