// Writes small zip archives for tests, with full control over names, creator systems and
// attributes (libzip), and lists the tree an unpacking left.
#pragma once

#include <zip.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/path.h"

namespace testing_support {

struct ZipItem {
    std::string name;
    std::string content;
    uint8_t creator = 3;                 // Unix
    uint32_t external = 0100644u << 16;  // regular file, rw-r--r--
    int32_t method = ZIP_CM_DEFAULT;     // ZIP_CM_STORE to store uncompressed
};

inline ZipItem dirItem(std::string name) { return {std::move(name), "", 3, 0040755u << 16}; }
inline ZipItem fileItem(std::string name, std::string content, unsigned mode = 0644) {
    return {std::move(name), std::move(content), 3, (0100000u | mode) << 16};
}
inline ZipItem linkItem(std::string name, std::string target) { return {std::move(name), std::move(target), 3, 0120777u << 16}; }

// Writes the items in order to path; returns "" or libzip's error text.
inline std::string writeZip(const std::string& path, const std::vector<ZipItem>& items) {
    int code = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (z == nullptr) return "cannot create " + path;
    for (const ZipItem& item : items) {
        zip_source_t* src = zip_source_buffer(z, item.content.data(), item.content.size(), 0);
        const zip_int64_t index = zip_file_add(z, item.name.c_str(), src, ZIP_FL_ENC_RAW);
        if (index < 0) {
            zip_source_free(src);
            std::string error = zip_strerror(z);
            zip_discard(z);
            return error;
        }
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, item.creator, item.external);
        zip_set_file_compression(z, static_cast<zip_uint64_t>(index), item.method, 0);
    }
    if (zip_close(z) != 0) {
        std::string error = zip_strerror(z);
        zip_discard(z);
        return error;
    }
    return {};
}

// A launch-ready package: launch.py, the interpreter (padded to `pythonSize` bytes), and the
// version files when a version is given.
inline std::vector<ZipItem> packageItems(const std::string& version, size_t pythonSize = 2048,
                                         const std::string& top = "Sivra-test") {
#ifdef _WIN32
    const std::string python = top + "/runtime/python.exe";
#else
    const std::string python = top + "/runtime/bin/python3";
#endif
    std::vector<ZipItem> items = {
        dirItem(top + "/"),
        fileItem(top + "/launch.py", "print('server " + version + "')\n"),
        fileItem(python, std::string(pythonSize, '#'), 0755),
    };
    if (!version.empty()) {
        items.push_back(fileItem(top + "/VERSION.txt", "platform=test\npython=3\npbs_tag=t\nsivra_version=" + version + "\n"));
        items.push_back(fileItem(top + "/packages/sivra-" + version + ".dist-info/METADATA",
                                 "Metadata-Version: 2.1\nName: sivra\nVersion: " + version + "\n"));
    }
    return items;
}

// Every name below root, relative, folders with a trailing "/"; links are listed, never
// followed (on Windows std::filesystem may not tell a link from its target under Wine).
inline void addFileTree(const std::string& root, const std::string& rel, std::set<std::string>& out) {
    auto names = base::fs::listDir(rel.empty() ? root : root + base::path::native::kSeparator + rel);
    if (!names) return;
    for (const std::string& name : *names) {
        const std::string child = rel.empty() ? name : rel + "/" + name;
        auto info = base::fs::lstat(root + base::path::native::kSeparator + child);
        if (info && info->kind == base::fs::FileKind::directory) {
            out.insert(child + "/");
            addFileTree(root, child, out);
        } else {
            out.insert(child);
        }
    }
}

inline std::set<std::string> fileTree(const std::string& root) {
    std::set<std::string> out;
    addFileTree(root, "", out);
    return out;
}

}  // namespace testing_support
