/*
 * Reads total and available memory from one meminfo text and converts both from KiB to bytes.
 */
#include "platform/system/systemmemory.h"

#include "platform/system/procfields.h"

namespace SystemMemory {

std::optional<Status> read(const QString& procRoot)
{
    const QByteArray text = ProcFields::readSmallFile(procRoot + QStringLiteral("/meminfo"));
    const std::optional<qint64> total = ProcFields::kibibytes(text, "MemTotal");
    const std::optional<qint64> available = ProcFields::kibibytes(text, "MemAvailable");
    // Either figure missing means no result, never a half-filled Status.
    if (!total || !available)
        return std::nullopt;
    return Status{ *total * 1024, *available * 1024 };
}

}
