#pragma once

#include <QString>

#include <functional>

// The SHA-256 of a file as the report records it, for the engine, its runtime libraries and the
// reference media: read block by block with a fixed buffer, never loaded whole, so a film of
// several gigabytes costs no more memory than a library.
namespace FileChecksum {

// Lower-case hexadecimal SHA-256 of the whole file; empty when it cannot be opened or a read
// fails before its end. betweenBlocks, when given, runs after each block: the tester's window
// lets itself paint there while a large medium is read.
QString sha256(const QString& path, const std::function<void()>& betweenBlocks = {});

}
