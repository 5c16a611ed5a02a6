#pragma once

#include <memory>
#include <string>

#include <brindlex/audio/audio_devices.hpp>
#include <brindlex/audio/audio_outputs.hpp>

namespace brindlex {

// A connection to the sound server over PulseAudio's native protocol, which PipeWire's pulse
// server speaks too. It runs PulseAudio's threaded main loop, connects without starting a server,
// and reconnects by itself after the server goes away. Every part of the app that deals with audio
// devices shares one.
class PulseConnection;

// The app's connection to the user's server (the one PULSE_SERVER names, else the one in the
// user's runtime folder), made on first use and kept for the life of the process.
std::shared_ptr<PulseConnection> sharedPulseConnection();

// A connection of its own to the server at `address`, in PulseAudio's server syntax (for example
// "unix:/run/user/1000/pulse/native").
std::shared_ptr<PulseConnection> connectPulse(const std::string& address);

// The default sink as the default output device, a sink's volume (its loudest channel, where
// 100% is 1) and mute, through the connection. Volume writes keep the balance between channels.
std::unique_ptr<AudioOutputs> pulseOutputs(std::shared_ptr<PulseConnection> connection);

// The sources as audio devices, through the connection: a device is a source by its index, its
// UID the source's name; it has input unless it is a sink's monitor. Its volume is the average of
// its channels (100% is 1, an amplified source reads above 1); writes scale the channels, keeping
// their balance, up to the server's maximum. What is known follows the server's source events
// from the first connection on, and is empty while the server is away.
std::unique_ptr<AudioDevices> pulseInputs(std::shared_ptr<PulseConnection> connection);

}  // namespace brindlex
