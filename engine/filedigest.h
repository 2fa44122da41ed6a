#pragma once

#include <QByteArray>
#include <QIODevice>

#include <optional>

// Content digests of media files, read in fixed-size blocks so that a file of any size costs
// the same small buffer.
namespace FileDigest {

// The raw SHA-256 of everything the open device yields from its current position to its end;
// empty when a read fails.
std::optional<QByteArray> sha256(QIODevice& device);

}
