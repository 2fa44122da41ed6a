#pragma once

#include <QString>

// The named manual-reset event by which a sending process tells a measuring process that its
// measurement window has ended. Names start with "Local\LumorinBench-"; on this platform the
// event is one byte of POSIX shared memory named after the rest of the name, owner-only.
class MeasurementEvent
{
public:
    static constexpr int MaximumNameLength = 127;

    MeasurementEvent() = default;
    ~MeasurementEvent();
    MeasurementEvent(const MeasurementEvent&) = delete;
    MeasurementEvent& operator=(const MeasurementEvent&) = delete;

    // Creates the event, or opens it when it exists, not set. False for a name outside the
    // rules or when the system refuses; coordination is then off.
    bool open(const QString& name);
    bool isOpen() const { return flag != nullptr; }
    bool isSet() const;
    void set();
    void close();

private:
    unsigned char* flag = nullptr;
};
