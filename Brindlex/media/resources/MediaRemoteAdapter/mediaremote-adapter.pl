#!/usr/bin/perl
# The now-playing adapter: what the desktop's media players play, and their remote control. The
# players publish themselves on the session bus as MPRIS services (browsers, Spotify, VLC, mpv with
# its MPRIS plugin, Rhythmbox...).
#
#   mediaremote-adapter.pl FRAMEWORK stream [--debounce=MS]
#       Writes one JSON object per line to standard output, {"payload": {...}} with the whole state
#       of the player it follows, or {"diff": true, "payload": {...}} with the members that changed
#       (null: removed), at most once per MS milliseconds (default 150). Runs until it is ended,
#       or until the session bus goes away.
#   mediaremote-adapter.pl FRAMEWORK send COMMAND [SECONDS]
#       Carries out one command on the player the stream follows, then exits: 0 play, 1 pause,
#       2 play or pause, 4 next track, 5 previous track, 24 move to the position SECONDS.
#
# FRAMEWORK is the folder of the adapter's modules. Without a session bus the adapter ends at once
# with status 1 and prints nothing.
use strict;
use warnings;

BEGIN {
    die "usage: mediaremote-adapter.pl FRAMEWORK stream|send ...\n" unless @ARGV >= 2;
    unshift @INC, $ARGV[0];
}

use MediaRemoteAdapter::Players;

my (undef, $mode, @arguments) = @ARGV;
my $players = MediaRemoteAdapter::Players->connect() or exit 1;
if ($mode eq 'stream') {
    require MediaRemoteAdapter::Stream;
    my $debounce = 150;
    for (@arguments) {
        $debounce = $1 if /\A--debounce=(\d{1,6})\z/;
    }
    exit MediaRemoteAdapter::Stream::run($players, $debounce);
}
if ($mode eq 'send') {
    require MediaRemoteAdapter::Send;
    exit MediaRemoteAdapter::Send::run($players, @arguments);
}
die "unknown mode '$mode'\n";
