#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

// Keeps one cache folder within a byte budget by deleting its oldest deletable files. Only
// files whose bare name matches the caller's pattern, that the caller did not protect and that
// really lie in the folder are ever deleted; every other file still counts against the budget.
// Keeps no state; two calls on one folder at the same time are not coordinated.
namespace CacheBudget {

struct Result
{
    qint64 usedBytes = 0;    // all listed files after this call's removals
    qint64 removedBytes = 0; // what this call deleted
    int removedCount = 0;
    bool ok = false;         // the folder qualified and was listed
};

// True when `folder` as the system reaches it is not the folder of its last name in its
// parent: the folder itself is a symbolic link or junction however it is written ("link",
// "link/", "link/."), or ".." leads past a link. Links further up do not count. False when
// nothing at all stands at the name (a dangling link does), so a caller may ask before making
// the folder.
bool reachedThroughLink(const QString& folder);

// Deletes, oldest first, until usedBytes + neededBytes fits budgetBytes or nothing deletable
// is left. A missing folder, a folder given through a link, or a negative count: nothing is
// touched and ok is false. `fileNamePattern` is searched, not anchored.
Result prune(const QString& folder, qint64 budgetBytes, qint64 neededBytes, const QStringList& protectedPaths,
             const QRegularExpression& fileNamePattern);

}
