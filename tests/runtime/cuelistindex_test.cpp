#include "runtime/cuelistindex.h"

#include <QJsonObject>
#include <QTest>

#include <functional>

// The runtime finds its runs' cues in the list by id through a kept index. Whatever an edit does
// to the list, in place or by replacing it, the next lookup must answer what a scan from the top
// answers: a stale position would fade, stop or show the wrong cue.

namespace {

QJsonObject cue(const QString& id)
{
    return QJsonObject { { "id", id }, { "name", id }, { "mediaPath", id + QStringLiteral(".wav") } };
}

QJsonArray list(const QStringList& ids)
{
    QJsonArray cues;
    for (const QString& id : ids)
        cues.append(cue(id));
    return cues;
}

int scanned(const QJsonArray& cues, const QString& id)
{
    for (int i = 0; i < cues.size(); ++i) {
        if (cues.at(i).toObject().value(QStringLiteral("id")).toString() == id)
            return i;
    }
    return -1;
}

using Edit = std::function<void(QJsonArray&)>;

} // namespace

class CueListIndexTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void followsEveryEdit_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::newRow("nothing changed") << Edit([](QJsonArray&) {});
        QTest::newRow("cue inserted at the top") << Edit([](QJsonArray& cues) { cues.insert(0, cue("new")); });
        QTest::newRow("cue removed") << Edit([](QJsonArray& cues) { cues.removeAt(1); });
        QTest::newRow("id of a cue changed in place") << Edit([](QJsonArray& cues) { cues.replace(2, cue("renamed")); });
        QTest::newRow("two cues swapped") << Edit([](QJsonArray& cues) {
            const QJsonValue first = cues.at(0);
            cues.replace(0, cues.at(3));
            cues.replace(3, first);
        });
        QTest::newRow("id given twice") << Edit([](QJsonArray& cues) { cues.append(cue("b")); cues.insert(0, cue("d")); });
        QTest::newRow("list replaced by another") << Edit([](QJsonArray& cues) { cues = list({ "x", "c", "a" }); });
        QTest::newRow("list replaced by an equal one") << Edit([](QJsonArray& cues) { cues = list({ "a", "b", "c", "d" }); });
        QTest::newRow("list emptied") << Edit([](QJsonArray& cues) { cues = QJsonArray(); });
    }

    void followsEveryEdit()
    {
        QFETCH(Edit, edit);
        QJsonArray cues = list({ "a", "b", "c", "d" });
        CueListIndex index;
        QCOMPARE(index.indexOf(cues, "c"), 2);
        edit(cues);
        for (const QString id : { "a", "b", "c", "d", "new", "renamed", "x", "", "missing" })
            QCOMPARE(index.indexOf(cues, id), scanned(cues, id));
    }
};

QTEST_GUILESS_MAIN(CueListIndexTest)
#include "cuelistindex_test.moc"
