#pragma once

#include <QJsonArray>

// Whether the show's list is still the one last seen. What the runtime reads off the whole list
// (positions by id, the cards it names) is asked for many times a second and changes only with the
// list. The copy kept here shares the list's data until the list is edited or replaced, and while
// it does, comparing the two costs nothing; an equal list built apart is taken over, so that the
// next comparison finds the data shared again.
class CueListVersion
{
public:
    // Whether `cues` differs from the list last passed here (always for the first one).
    bool changed(const QJsonArray& cues)
    {
        const bool same = seen && last == cues;
        last = cues;
        seen = true;
        return !same;
    }

private:
    QJsonArray last;
    bool seen = false;
};
