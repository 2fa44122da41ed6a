#pragma once

#include <algorithm>
#include <deque>
#include <utility>

// The frames of an output with embedded audio that wait for presentation. A packet carries an
// image, a fade level, a media time in microseconds (negative: none) and a ready time on the
// monotonic clock; its media time identifies its source frame. The owner bounds the queue.
namespace PresentationQueue {

// A packet for the same source frame as the last queued one replaces it, keeping the earlier
// ready time; true when it was merged instead of appended.
template <typename Packet>
bool appendOrReplace(std::deque<Packet>& queue, Packet packet)
{
    if (packet.ptsUs >= 0 && !queue.empty() && queue.back().ptsUs == packet.ptsUs) {
        Packet& last = queue.back();
        std::swap(last.image, packet.image);
        last.fade = packet.fade;
        last.ptsUs = packet.ptsUs;
        last.readyTime = std::min(last.readyTime, packet.readyTime);
        return true;
    }
    queue.push_back(std::move(packet));
    return false;
}

// Takes every packet that was ready by `cutoff` and hands out the newest acceptable one. A
// packet whose media time lies below the last presented one is a late frame from the past and
// is dropped; later packets stay queued in order. True when a packet was taken.
template <typename Packet, typename Instant>
bool takeArrived(std::deque<Packet>& queue, Instant cutoff, long long& lastMediaTime, Packet& packet)
{
    bool taken = false;
    while (!queue.empty() && !(cutoff < queue.front().readyTime)) {
        Packet front = std::move(queue.front());
        queue.pop_front();
        if (front.ptsUs >= 0 && lastMediaTime >= 0 && front.ptsUs < lastMediaTime)
            continue;
        if (front.ptsUs >= 0)
            lastMediaTime = front.ptsUs;
        packet = std::move(front);
        taken = true;
    }
    return taken;
}

}
