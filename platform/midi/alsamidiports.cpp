/*
 * Offers ports of the ALSA sequencer as MIDI devices, each open port holding a sequencer handle of
 * its own. A device id is a position in the list that listAddresses builds, and opening a port
 * builds that list again to turn the id into a client and port address. An input subscribes to its
 * source and, once started, runs a thread that polls the sequencer, decodes events to bytes and
 * passes them on to the receiver. An output encodes a packed message and sends it directly on the
 * caller's thread. Errors are returned as positive error numbers, with 0 for success.
 */
#include "platform/midi/alsamidiports.h"

#include "app/i18n.h"
#include "platform/midi/shortmessagebytes.h"
#include "platform/system/realtimethread.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace MidiPlatform {

namespace {

struct Address {
    int client = 0;
    int port = 0;
    QString name;
};

// The directions are those of the other client's port: an input here needs a port that can be read
// and subscribed to for reading, an output one that can be written.
constexpr unsigned InputCapabilities = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned OutputCapabilities = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
constexpr unsigned MidiPortTypes = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTH | SND_SEQ_PORT_TYPE_APPLICATION;

// ALSA reports failures as negative error numbers, while the ports return positive ones, as errno
// has them.
int errorNumber(int alsaResult)
{
    return alsaResult < 0 ? -alsaResult : alsaResult;
}

// The sequencer handle of one port or listing, closed with its owner.
struct Sequencer {
    snd_seq_t* handle = nullptr;

    int open(int streams, const char* clientName)
    {
        // Non-blocking mode is what lets the input thread empty the queue and then return to its
        // poll, and lets a send fail instead of wait.
        const int result = snd_seq_open(&handle, "default", streams, SND_SEQ_NONBLOCK);
        if (result < 0) {
            handle = nullptr;
            return errorNumber(result);
        }
        snd_seq_set_client_name(handle, clientName);
        return 0;
    }
    ~Sequencer()
    {
        if (handle)
            snd_seq_close(handle);
    }
};

// Ports of other clients that a device list shows, in client and port order. The system
// client (timer, announcements) and our own ports are no devices.
QList<Address> listAddresses(snd_seq_t* sequencer, bool input)
{
    QList<Address> addresses;
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    const unsigned needed = input ? InputCapabilities : OutputCapabilities;
    // Both queries return the next number after the one set, so -1 starts before the first client,
    // and again before the first port of each client below.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(sequencer, client) >= 0) {
        const int clientId = snd_seq_client_info_get_client(client);
        if (clientId == SND_SEQ_CLIENT_SYSTEM || clientId == snd_seq_client_id(sequencer))
            continue;
        const QString clientName = QString::fromUtf8(snd_seq_client_info_get_name(client));
        // Every open port is a client of its own, so comparing ids excludes just this handle; the
        // name excludes the other handles opened here.
        if (clientName == QLatin1String("Trevask Lumorin"))
            continue;
        snd_seq_port_info_set_client(port, clientId);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(sequencer, port) >= 0) {
            const unsigned capabilities = snd_seq_port_info_get_capability(port);
            // Both bits must be present: a port that can be read but not subscribed to would be
            // listed and then fail to connect.
            if ((capabilities & needed) != needed || (capabilities & SND_SEQ_PORT_CAP_NO_EXPORT))
                continue;
            if (!(snd_seq_port_info_get_type(port) & MidiPortTypes))
                continue;
            addresses.append({ clientId, snd_seq_port_info_get_port(port),
                clientName + QLatin1Char(':') + QString::fromUtf8(snd_seq_port_info_get_name(port)) });
        }
    }
    return addresses;
}

// Resolves an id against a fresh listing. With three matching ports, ids 0 to 2 are found and 3 is
// refused. An id from an earlier listing names the same port only while the matching ports and
// their order are unchanged.
bool findAddress(snd_seq_t* sequencer, bool input, quint32 id, Address& address)
{
    const QList<Address> addresses = listAddresses(sequencer, input);
    if (id >= quint32(addresses.size()))
        return false;
    address = addresses.at(qsizetype(id));
    return true;
}

class AlsaInput final : public InputPort {
public:
    AlsaInput(Receiver receiver) : receiver(std::move(receiver)) { }
    ~AlsaInput() override { close(); }

    // Returns at the first step that fails and leaves the earlier ones in place; the destructor
    // releases them through close().
    int open(quint32 id)
    {
        if (int error = sequencer.open(SND_SEQ_OPEN_INPUT, "Trevask Lumorin"))
            return error;
        Address source;
        if (!findAddress(sequencer.handle, true, id, source))
            return NoSuchDevice;
        // Our port is the receiving end of the subscription, so it has to be writable although it
        // serves as an input.
        port = snd_seq_create_simple_port(sequencer.handle, "MIDI input",
            SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (port < 0)
            return errorNumber(port);
        if (int result = snd_seq_connect_from(sequencer.handle, port, source.client, source.port); result < 0)
            return errorNumber(result);
        if (int result = snd_midi_event_new(64, &decoder); result < 0) {
            decoder = nullptr;
            return errorNumber(result);
        }
        // Turns off running status, so each decoded message starts with its status byte even when
        // it repeats the one before.
        snd_midi_event_no_status(decoder, 1);
        wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        return wake < 0 ? errno : 0;
    }

    // Starts the driver thread; a second call while it runs changes nothing. It needs a successful
    // open() and must come before close().
    int start() override
    {
        if (driver.joinable())
            return 0;
        // Like a device that was not started yet, nothing sent before start is delivered.
        snd_seq_drop_input(sequencer.handle);
        try {
            driver = std::thread([this] { run(); });
        } catch (const std::system_error& failure) {
            return failure.code().value();
        }
        return 0;
    }

    // Stops the thread before freeing what it uses: the decoder and the sequencer handle are read
    // in drain() without a lock. The members are reset, so the destructor can call this again
    // after an explicit close.
    void close() override
    {
        if (driver.joinable()) {
            const uint64_t one = 1;
            // The counter is never read back, so it stays readable and ends the thread even if
            // this write comes before the thread reaches its poll.
            while (::write(wake, &one, sizeof one) < 0 && errno == EINTR) { }
            driver.join();
        }
        if (wake >= 0)
            ::close(wake);
        wake = -1;
        if (decoder)
            snd_midi_event_free(decoder);
        decoder = nullptr;
        if (sequencer.handle)
            snd_seq_close(sequencer.handle);
        sequencer.handle = nullptr;
    }

private:
    void run()
    {
        nameCurrentThread("MIDI input");
        const int count = snd_seq_poll_descriptors_count(sequencer.handle, POLLIN);
        // Slot 0 is the wake descriptor and the sequencer's own descriptors follow, hence the
        // extra element and the offset below.
        std::vector<pollfd> descriptors(size_t(count) + 1);
        descriptors[0] = { wake, POLLIN, 0 };
        snd_seq_poll_descriptors(sequencer.handle, descriptors.data() + 1, unsigned(count), POLLIN);
        for (;;) {
            if (::poll(descriptors.data(), descriptors.size(), -1) < 0 && errno != EINTR)
                return;
            // Checked before draining, so a close takes effect even while events keep arriving;
            // those still queued are dropped.
            if (descriptors[0].revents)
                return;
            drain();
        }
    }

    // Reads until the queue is empty, which the non-blocking handle reports as an error and so
    // ends the loop.
    void drain()
    {
        snd_seq_event_t* event = nullptr;
        for (;;) {
            const int result = snd_seq_event_input(sequencer.handle, &event);
            if (result == -ENOSPC) // the input overran; what is left still counts
                continue;
            if (result < 0 || !event)
                return;
            // System exclusive data has no fixed length and does not fit the short messages that
            // the receiver takes.
            if (event->type == SND_SEQ_EVENT_SYSEX)
                continue;
            // One event can decode to several messages, as a parameter change made of controller
            // messages does; there is room for four of three bytes.
            quint8 bytes[12];
            const long length = snd_midi_event_decode(decoder, bytes, sizeof bytes, event);
            if (length > 0)
                splitShortMessages(bytes, length, receiver);
        }
    }

    Receiver receiver;
    Sequencer sequencer;
    snd_midi_event_t* decoder = nullptr;
    int port = -1;
    int wake = -1;
    std::thread driver;
};

class AlsaOutput final : public OutputPort {
public:
    ~AlsaOutput() override { close(); }

    int open(quint32 id)
    {
        if (int error = sequencer.open(SND_SEQ_OPEN_OUTPUT, "Trevask Lumorin"))
            return error;
        Address target;
        if (!findAddress(sequencer.handle, false, id, target))
            return NoSuchDevice;
        // As the sending end of the subscription, our port has to be readable.
        port = snd_seq_create_simple_port(sequencer.handle, "MIDI output",
            SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (port < 0)
            return errorNumber(port);
        if (int result = snd_seq_connect_to(sequencer.handle, port, target.client, target.port); result < 0)
            return errorNumber(result);
        if (int result = snd_midi_event_new(16, &encoder); result < 0) {
            encoder = nullptr;
            return errorNumber(result);
        }
        return 0;
    }

    // Never waits: a full sequencer queue is a failed send rather than a stalled GUI thread.
    int send(quint32 message) override
    {
        if (!sequencer.handle)
            return EBADF;
        const quint8 bytes[3] = { quint8(message), quint8(message >> 8), quint8(message >> 16) };
        const int length = shortMessageLength(bytes[0]);
        if (length == 0)
            return EINVAL;
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        // Drops whatever an earlier message left in the encoder, so that a rejected one cannot
        // affect the next.
        snd_midi_event_reset_encode(encoder);
        // The encoder must use up all the bytes and produce an event; a partial message leaves the
        // type at NONE.
        if (snd_midi_event_encode(encoder, bytes, length, &event) != length || event.type == SND_SEQ_EVENT_NONE)
            return EINVAL;
        snd_seq_ev_set_source(&event, port);
        // Addresses the event to the port's subscribers, here the target connected in open(), and
        // the direct flag below bypasses any timing queue.
        snd_seq_ev_set_subs(&event);
        snd_seq_ev_set_direct(&event);
        const int result = snd_seq_event_output_direct(sequencer.handle, &event);
        return result < 0 ? errorNumber(result) : 0;
    }

    void close() override
    {
        if (encoder)
            snd_midi_event_free(encoder);
        encoder = nullptr;
        if (sequencer.handle)
            snd_seq_close(sequencer.handle);
        sequencer.handle = nullptr;
    }

private:
    Sequencer sequencer;
    snd_midi_event_t* encoder = nullptr;
    int port = -1;
};

class AlsaMidi final : public Backend {
public:
    // Probes by opening the sequencer and closing it again on return. The reason is written only
    // on failure.
    bool available(QString* reason) const override
    {
        Sequencer probe;
        const int error = probe.open(SND_SEQ_OPEN_DUPLEX, "Trevask Lumorin");
        if (error && reason)
            *reason = I18n::ui(QStringLiteral("ALSA-Sequencer kann nicht geöffnet werden: %1"))
                          .arg(QString::fromUtf8(snd_strerror(-error)));
        return error == 0;
    }

    QList<Device> devices(bool input) override
    {
        Sequencer listing;
        if (listing.open(SND_SEQ_OPEN_DUPLEX, "Trevask Lumorin"))
            return {};
        QList<Device> result;
        // The size before each append is the id, so ids run 0, 1, 2 in the same order that
        // findAddress looks them up.
        for (const Address& address : listAddresses(listing.handle, input))
            result.append({ quint32(result.size()), address.name });
        return result;
    }

    std::unique_ptr<InputPort> openInput(quint32 id, Receiver receiver, int& error) override
    {
        auto port = std::make_unique<AlsaInput>(std::move(receiver));
        error = port->open(id);
        // On failure the half-open port is destroyed here, which releases whatever its open() had
        // acquired.
        return error ? nullptr : std::move(port);
    }

    std::unique_ptr<OutputPort> openOutput(quint32 id, int& error) override
    {
        auto port = std::make_unique<AlsaOutput>();
        error = port->open(id);
        return error ? nullptr : std::move(port);
    }
};

}

std::shared_ptr<Backend> createAlsaMidi()
{
    return std::make_shared<AlsaMidi>();
}

}
