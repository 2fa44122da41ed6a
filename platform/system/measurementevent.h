#pragma once

#include <QByteArray>
#include <QString>

// A named manual-reset event shared between processes of one user: once set it stays set for
// every holder, also for holders that open it later. Names are "Local\" followed by letters,
// digits and dashes. On this platform the event is a small POSIX shared-memory object,
// owner-only, that the last holder removes when it closes.
class MeasurementEvent
{
public:
    MeasurementEvent() = default;
    ~MeasurementEvent();
    MeasurementEvent(const MeasurementEvent&) = delete;
    MeasurementEvent& operator=(const MeasurementEvent&) = delete;

    // Creates the event, not set, or opens it when it exists. False for a name outside the
    // rules or when the system refuses.
    bool open(const QString& name);
    bool isOpen() const { return shared != nullptr; }
    bool isSet() const;
    bool set();
    void close();

    // The shared-memory object that stands for a name; empty for a name it cannot stand for.
    static QByteArray objectName(const QString& name);

private:
    struct Shared;
    Shared* shared = nullptr;
    QByteArray object;
};
