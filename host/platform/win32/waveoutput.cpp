// The Windows wave API behind AudioOutput. Plain C++ on the Win32 API.

#include "host/platform/win32/waveoutput.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <mmreg.h>
#include <mmsystem.h>

#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <thread>

namespace nookling::platform {

namespace win32 {

namespace {

// The derived fields must agree with the others: 48000 Hz stereo Int16 has 4-byte frames, so 48000
// * 4 = 192000 bytes a second. A sample kind other than Float32 is described as 16-bit PCM.
WAVEFORMATEX waveFormat(const PcmFormat &format) {
    WAVEFORMATEX wfx{};
    const bool isFloat = format.sample == SampleFormat::Float32;
    wfx.wFormatTag = isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    wfx.nChannels = static_cast<WORD>(format.channels);
    wfx.nSamplesPerSec = static_cast<DWORD>(format.sampleRate);
    wfx.wBitsPerSample = isFloat ? 32 : 16;
    wfx.nBlockAlign = static_cast<WORD>(format.bytesPerFrame());
    wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * wfx.nBlockAlign;
    return wfx;
}

bool supported(UINT device, const PcmFormat &format) {
    WAVEFORMATEX wfx = waveFormat(format);
    // WAVE_FORMAT_QUERY only asks whether the device would take the format; nothing is opened, so
    // there is no handle to close.
    return waveOutOpen(nullptr, device, &wfx, 0, 0, WAVE_FORMAT_QUERY) == MMSYSERR_NOERROR;
}

// One sound: its device handle, its buffer and the thread that frees both.
struct Playback {
    HWAVEOUT handle = nullptr;
    HANDLE signal = nullptr; // set by the driver on open, done and close
    // The driver keeps pointers to this header and to the samples until the sound is done, so a
    // Playback must stay at one address while it plays.
    WAVEHDR header{};
    std::vector<std::uint8_t> data;
    std::thread waiter;
    std::atomic<bool> finished{false};
};

class WaveOutputImpl final : public WaveOutput {
public:
    explicit WaveOutputImpl(UINT device) : m_device(device) {}

    ~WaveOutputImpl() override {
        // Raised before the joins, so that each waiter resets its device within about 50 ms
        // instead of playing to the end. The waiters do not take m_mutex, so holding it while
        // joining them cannot deadlock.
        m_stopping = true;
        std::lock_guard lock(m_mutex);
        for (auto &p : m_playing)
            p->waiter.join();
    }

    std::optional<PcmFormat> format() override {
        if (waveOutGetNumDevs() == 0)
            return std::nullopt;
        // 16-bit is what every device takes without conversion.
        for (const PcmFormat f :
             {PcmFormat{48000, 2, SampleFormat::Int16}, PcmFormat{44100, 2, SampleFormat::Int16},
              PcmFormat{44100, 1, SampleFormat::Int16}})
            if (supported(m_device, f))
                return f;
        return std::nullopt;
    }

    bool play(const PcmFormat &format, std::vector<std::uint8_t> samples) override {
        // Only whole frames are accepted: with 4-byte frames 4096 bytes pass and 4098 do not. A
        // frame size of 0 is ruled out before the modulo divides by it, and the upper limit keeps
        // the length within the header's DWORD.
        const std::size_t frame = format.bytesPerFrame();
        if (format.sampleRate <= 0 || format.channels > 8 || frame == 0 || samples.empty() ||
            samples.size() % frame || samples.size() > 0x7FFFFFFF)
            return false;
        reap();
        auto p = std::make_unique<Playback>();
        p->data = std::move(samples);
        p->signal = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!p->signal)
            return false;
        WAVEFORMATEX wfx = waveFormat(format);
        if (waveOutOpen(&p->handle, m_device, &wfx, reinterpret_cast<DWORD_PTR>(p->signal), 0,
                        CALLBACK_EVENT) != MMSYSERR_NOERROR) {
            CloseHandle(p->signal);
            return false;
        }
        p->header.lpData = reinterpret_cast<LPSTR>(p->data.data());
        p->header.dwBufferLength = static_cast<DWORD>(p->data.size());
        // From here on a failure undoes what has succeeded, last step first: the header, then the
        // device, then the event.
        if (waveOutPrepareHeader(p->handle, &p->header, sizeof p->header) != MMSYSERR_NOERROR) {
            close(*p);
            return false;
        }
        if (waveOutWrite(p->handle, &p->header, sizeof p->header) != MMSYSERR_NOERROR) {
            waveOutUnprepareHeader(p->handle, &p->header, sizeof p->header);
            close(*p);
            return false;
        }
        // Moving the unique_ptr into the list does not move the Playback, so this pointer stays
        // good. Both reap() and the destructor join the thread before the object is freed.
        Playback *raw = p.get();
        p->waiter = std::thread([this, raw] { waitAndFree(*raw); });
        std::lock_guard lock(m_mutex);
        m_playing.push_back(std::move(p));
        return true;
    }

    bool waitUntilIdle(unsigned timeoutMs) override {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            reap();
            {
                std::lock_guard lock(m_mutex);
                if (m_playing.empty())
                    return true;
            }
            // Looked at after the list, so a timeout of 0 still gives true when nothing plays.
            if (std::chrono::steady_clock::now() >= end)
                return false;
            Sleep(10);
        }
    }

private:
    static void close(Playback &p) {
        waveOutClose(p.handle);
        CloseHandle(p.signal);
    }

    // On the sound's own thread: the wave functions must not be called from
    // the driver's callback, so the driver only sets an event.
    void waitAndFree(Playback &p) {
        bool reset = false;
        // The event is also set on open, so waking up proves nothing; WHDR_DONE says that the
        // driver has let go of the buffer. The 50 ms limit lets the loop notice m_stopping without
        // a signal.
        while (!(p.header.dwFlags & WHDR_DONE)) {
            WaitForSingleObject(p.signal, 50);
            if (m_stopping && !reset) {
                waveOutReset(p.handle); // marks the buffer done at once
                reset = true;
            }
        }
        // The header must be unprepared after the driver is done with it and before the device is
        // closed.
        waveOutUnprepareHeader(p.handle, &p.header, sizeof p.header);
        close(p);
        p.data = {};
        // Set last, because reap() may join this thread and erase p as soon as it sees the flag.
        p.finished = true;
    }

    // Joins the threads of the sounds that have played.
    void reap() {
        std::lock_guard lock(m_mutex);
        for (auto it = m_playing.begin(); it != m_playing.end();) {
            if ((*it)->finished) {
                (*it)->waiter.join();
                it = m_playing.erase(it);
            } else {
                ++it;
            }
        }
    }

    UINT m_device;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::list<std::unique_ptr<Playback>> m_playing;
};

} // namespace

std::unique_ptr<WaveOutput> createWaveOutput(unsigned device) {
    return std::make_unique<WaveOutputImpl>(device);
}

} // namespace win32

std::unique_ptr<AudioOutput> createAudioOutput() {
    return win32::createWaveOutput();
}

} // namespace nookling::platform
