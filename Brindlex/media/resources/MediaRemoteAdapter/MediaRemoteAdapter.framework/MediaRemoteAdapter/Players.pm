package MediaRemoteAdapter::Players;
# The MPRIS players on the session bus: which there are, what each plays, which one the adapter
# follows (the one playing, else the last that changed) and the now-playing payload of a player.
# Players are asked without waiting, all at once: a name that never answers costs one time limit
# beside the others, not one after another.
use strict;
use warnings;

use Fcntl qw(O_RDONLY O_NONBLOCK);
use JSON::PP ();
use MIME::Base64 qw(encode_base64);
use Net::DBus;
use Net::DBus::Binding::Bus;
use POSIX qw(ceil floor strftime);
use Scalar::Util qw(weaken);
use Time::HiRes ();

use constant {
    PREFIX     => 'org.mpris.MediaPlayer2.',
    PATH       => '/org/mpris/MediaPlayer2',
    ROOT       => 'org.mpris.MediaPlayer2',
    PLAYER     => 'org.mpris.MediaPlayer2.Player',
    PROPERTIES => 'org.freedesktop.DBus.Properties',
    # A player that does not answer within this is taken as silent: it is asked again only once
    # it announces a change or its name changes hands.
    CALL_TIMEOUT_MS => 1000,
    # Texts are cut to this many bytes: far more than a tile shows, and small enough that a
    # payload stays within the monitor's line limit whatever a player names.
    TEXT_LIMIT => 4096,
    # Larger pictures would not fit the monitor's line limit once written in base64.
    ARTWORK_LIMIT => 4 * 1024 * 1024,
    # A data: address of a picture within that limit, written in base64, with room for its header.
    ADDRESS_LIMIT => 6 * 1024 * 1024,
    # Where the stream leaves the name of the player it follows, for the send commands.
    HINT_FILE => 'brindlex-media-player',
};

# The bare connection, without the bus object of Net::DBus, which would listen to every name
# change on the bus and take those signals before the stream sees them.
sub connect {
    my ($class) = @_;
    my $connection = eval { Net::DBus::Binding::Bus->new(type => &Net::DBus::Binding::Bus::SESSION) }
        or return;
    return bless {
        connection => $connection,
        players    => {},    # by bus name, those that answered
        silent     => {},    # the owner of each name whose question timed out, by name
        asking     => {},    # the questions on their way, by name
        answered   => sub { },
        changes    => 0,
        artwork    => {},
    }, $class;
}

sub connection { $_[0]{connection} }

# Called whenever an answer has come in.
sub on_answer { $_[0]{answered} = $_[1] }

# A method call; each argument is [type, value].
sub method_call {
    my ($self, $destination, $path, $interface, $method, @arguments) = @_;
    my $message = $self->{connection}->make_method_call_message($destination, $path, $interface, $method);
    my $iterator = $message->iterator(1);
    for my $argument (@arguments) {
        my ($type, $value) = @$argument;
        my $append = "append_$type";
        $iterator->$append($value);
    }
    return $message;
}

# Calls a method, as method_call takes it. The reply's values in an array, or undef when the call
# failed.
sub call {
    my ($self, @call) = @_;
    my $message = $self->method_call(@call);
    my $reply = eval { $self->{connection}->send_with_reply_and_block($message, CALL_TIMEOUT_MS) };
    return unless $reply && $reply->get_type == &Net::DBus::Binding::Message::MESSAGE_TYPE_METHOD_RETURN;
    return [$reply->get_args_list];
}

# Calls a method without waiting for its reply; `answer` gets the reply's values in an array,
# undef when the call failed, and whether it failed by timing out. The pending call, which must be
# kept until the answer came.
sub call_later {
    my ($self, $answer, @call) = @_;
    my $pending = $self->{connection}->send_with_reply($self->method_call(@call), CALL_TIMEOUT_MS);
    # The notification is given no arguments; a strong reference here would keep the call forever.
    my $weak = $pending;
    weaken $weak;
    $pending->set_notify(sub {
        my $reply = $weak && $weak->get_reply;
        return $answer->(undef, 0) unless $reply;
        my $type = $reply->get_type;
        return $answer->([$reply->get_args_list], 0)
            if $type == &Net::DBus::Binding::Message::MESSAGE_TYPE_METHOD_RETURN;
        my $error = $type == &Net::DBus::Binding::Message::MESSAGE_TYPE_ERROR ? $reply->get_error_name : '';
        $answer->(undef, $error =~ /\.(?:NoReply|Timeout|TimedOut)\z/ ? 1 : 0);
    });
    return $pending;
}

# A property's value, or undef.
sub get {
    my ($self, $name, $interface, $property) = @_;
    my $reply = $self->call($name, PATH, PROPERTIES, 'Get', [string => $interface],
                            [string => $property]);
    return $reply ? $reply->[0] : undef;
}

sub bus_call {
    my ($self, $method, @arguments) = @_;
    return $self->call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                       $method, @arguments);
}

sub player_call {
    my ($self, $name, $method, @arguments) = @_;
    return $self->call($name, PATH, PLAYER, $method, @arguments);
}

sub is_player_name { defined $_[1] && index($_[1], PREFIX) == 0 }

# Asks every player on the bus now.
sub discover {
    my ($self) = @_;
    my ($names) = @{ $self->bus_call('ListNames') // [] };
    for my $name (grep { $self->is_player_name($_) } @{ $names // [] }) {
        my ($owner) = @{ $self->bus_call('GetNameOwner', [string => $name]) // [] };
        $self->ask($name, $owner) if defined $owner;
    }
}

# Serves the connection until every question asked has its answer or has timed out, or a player
# that plays has answered: no other would be chosen.
sub settle {
    my ($self) = @_;
    require Net::DBus::Reactor;
    my $reactor = Net::DBus::Reactor->new;
    $reactor->manage($self->{connection});
    # After the connection's own hooks, which take in what came.
    $reactor->add_hook(sub {
        my $playing = grep { $self->status($_) eq 'Playing' } values %{ $self->{players} };
        $reactor->shutdown if $playing || !%{ $self->{asking} };
    });
    $reactor->run;
}

# Asks a player what it plays and which desktop entry it names; it joins the players once both
# answers are in, unless its question timed out.
sub ask {
    my ($self, $name, $owner) = @_;
    return if $self->{asking}{$name};
    delete $self->{silent}{$name};
    my (%answers, $timed_out, $question);
    my $settled = sub {
        my ($what, $values, $timeout) = @_;
        return unless $self->asking($name, $question);
        $answers{$what} = $values ? $values->[0] : undef;
        $timed_out ||= $timeout;
        return unless exists $answers{properties} && exists $answers{desktop};
        delete $self->{asking}{$name};
        if ($timed_out) {
            delete $self->{players}{$name};
            $self->{silent}{$name} = $owner;
        } else {
            my $properties = ref $answers{properties} eq 'HASH' ? $answers{properties} : {};
            $self->{players}{$name} = {
                name       => $name,
                owner      => $owner,
                desktop    => $answers{desktop},
                properties => $properties,
                position   => position_at($properties->{Position}),
                changed    => ++$self->{changes},
            };
        }
        $self->{answered}->();
    };
    $question = $self->{asking}{$name} = [
        $self->call_later(sub { $settled->(properties => @_) }, $name, PATH, PROPERTIES, 'GetAll',
                          [string => PLAYER]),
        $self->call_later(sub { $settled->(desktop => @_) }, $name, PATH, PROPERTIES, 'Get',
                          [string => ROOT], [string => 'DesktopEntry']),
    ];
}

# Asks a player where it is in its track; one that does not answer becomes silent.
sub ask_position {
    my ($self, $player) = @_;
    my $name = $player->{name};
    return if $self->{asking}{$name};
    my $question;
    $question = $self->{asking}{$name} = [
        $self->call_later(sub {
            my ($values, $timed_out) = @_;
            return unless $self->asking($name, $question);
            delete $self->{asking}{$name};
            if ($timed_out) {
                $self->remove($name);
                $self->{silent}{$name} = $player->{owner};
            } else {
                $player->{position} = position_at($values && $values->[0]);
            }
            $self->{answered}->();
        }, $name, PATH, PROPERTIES, 'Get', [string => PLAYER], [string => 'Position'])
    ];
}

# Whether this question is still the one on its way to the name: a name that changed hands in the
# meantime was asked afresh.
sub asking {
    my ($self, $name, $question) = @_;
    my $current = $self->{asking}{$name};
    return $current && $question && $current == $question;
}

# A position read now, as microseconds and the moment it was read.
sub position_at {
    my ($microseconds) = @_;
    return looks_numeric($microseconds) ? [$microseconds, Time::HiRes::time()] : undef;
}

sub remove {
    my ($self, $name) = @_;
    delete $self->{players}{$name};
    delete $self->{silent}{$name};
    delete $self->{asking}{$name};
}

# The silent names of this unique bus name, which a change it announces makes worth asking again.
sub silent_of {
    my ($self, $owner) = @_;
    return grep { $self->{silent}{$_} eq $owner } keys %{ $self->{silent} };
}

sub names { sort keys %{ $_[0]{players} } }

# The player that a signal from this unique bus name speaks for.
sub by_owner {
    my ($self, $owner) = @_;
    for my $player (values %{ $self->{players} }) {
        return $player if $player->{owner} eq $owner;
    }
    return;
}

# Takes in a PropertiesChanged signal of a player; true when it concerns what the adapter reports.
sub changed {
    my ($self, $player, $interface, $changed, $invalidated) = @_;
    if ($interface eq ROOT) {
        return 0 unless exists $changed->{DesktopEntry};
        $player->{desktop} = $changed->{DesktopEntry};
    } elsif ($interface eq PLAYER) {
        # Until the new position comes, the one read last moves on to now as the player played.
        if (my $position = $player->{position}) {
            my $now = Time::HiRes::time();
            $player->{position} = [$position->[0] + ($now - $position->[1]) * 1e6 * $self->rate($player), $now];
        }
        @{ $player->{properties} }{ keys %$changed } = values %$changed;
        if (@{ $invalidated // [] }) {
            $self->ask($player->{name}, $player->{owner});
        } else {
            $self->ask_position($player);
        }
    } else {
        return 0;
    }
    $player->{changed} = ++$self->{changes};
    return 1;
}

# Takes in a Seeked signal, which carries the new position.
sub seeked {
    my ($self, $player, $position) = @_;
    $player->{position} = position_at($position) // $player->{position};
    $player->{changed} = ++$self->{changes};
}

sub status { $_[1]{properties}{PlaybackStatus} // 'Stopped' }

# How fast the position moves on: 0 unless it plays.
sub rate {
    my ($self, $player) = @_;
    return 0 unless $self->status($player) eq 'Playing';
    my $rate = $player->{properties}{Rate};
    return looks_numeric($rate) ? $rate : 1;
}

# The player the adapter follows: the one playing (the latest to change, when several play), else
# the last that changed.
sub active {
    my ($self) = @_;
    my @players = sort { $b->{changed} <=> $a->{changed} } values %{ $self->{players} };
    my ($playing) = grep { $self->status($_) eq 'Playing' } @players;
    return $playing // $players[0];
}

# The now-playing payload of a player; empty without one.
sub payload {
    my ($self, $player) = @_;
    return {} unless $player;
    my $properties = $player->{properties};
    my $metadata = ref $properties->{Metadata} eq 'HASH' ? $properties->{Metadata} : {};
    my %payload = (
        playing          => $self->status($player) eq 'Playing' ? JSON::PP::true : JSON::PP::false,
        bundleIdentifier => $self->desktop_id($player),
    );
    for ([title => 'xesam:title'], [album => 'xesam:album']) {
        my ($member, $key) = @$_;
        $payload{$member} = cut("$metadata->{$key}") if defined $metadata->{$key} && !ref $metadata->{$key};
    }
    my $artist = $metadata->{'xesam:artist'};
    $artist = join ', ', grep { defined && !ref } @$artist if ref $artist eq 'ARRAY';
    $payload{artist} = cut("$artist") if defined $artist && !ref $artist && length $artist;
    my $length = $metadata->{'mpris:length'};
    $payload{duration} = $length / 1e6 if looks_numeric($length) && $length > 0;
    $self->add_position(\%payload, $player);
    my $url = $metadata->{'mpris:artUrl'};
    my $artwork = $self->artwork($url);
    if (defined $artwork) {
        $payload{artworkData} = $artwork;
    } elsif (is_picture_address($url)) {
        $payload{artworkURL} = "$url";
    }
    return \%payload;
}

# A number as a player writes it, and a finite one, as JSON has no others: "1e999" looks like one
# but is infinite.
sub looks_numeric {
    defined $_[0] && !ref $_[0] && $_[0] =~ /\A-?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?\z/ && is_finite($_[0]);
}

sub is_finite {
    my ($number) = @_;
    # NaN is the one value unequal to itself; 9**9**9 is infinity.
    return $number == $number && abs($number) != 9**9**9;
}

# A text within the limit, cut where a character starts: the monitor refuses a line that is not
# UTF-8. The bus hands texts over as their bytes.
sub cut {
    my ($text) = @_;
    return $text if length $text <= TEXT_LIMIT;
    return substr $text, 0, TEXT_LIMIT if utf8::is_utf8($text);
    my $end = TEXT_LIMIT;
    $end-- while $end > 0 && (ord(substr $text, $end, 1) & 0xC0) == 0x80;
    return substr $text, 0, $end;
}

# The desktop entry the player names, else its bus name without the MPRIS prefix and instance.
sub desktop_id {
    my ($self, $player) = @_;
    my $desktop = $player->{desktop};
    return cut("$desktop") if defined $desktop && !ref $desktop && length $desktop;
    (my $id = substr $player->{name}, length PREFIX) =~ s/\.instance[0-9_]+\z//;
    return $id;
}

# "elapsedTime" and "timestamp", the moment it was measured. The timestamp carries whole seconds,
# so the elapsed time is moved to that second rather than be off by up to one.
sub add_position {
    my ($self, $payload, $player) = @_;
    my ($position, $now) = @{ $player->{position} // return };
    my $elapsed = $position / 1e6;
    my $second = floor($now);
    if ($self->status($player) eq 'Playing') {
        my $rate = $self->rate($player);
        $elapsed -= ($now - $second) * $rate;
        if ($elapsed < 0) {
            $second = ceil($now);
            $elapsed = $position / 1e6 + ($second - $now) * $rate;
        }
    }
    # A rate or position far out of the ordinary may take it past every number JSON has: it is
    # left out then, as for a player that says none.
    return unless is_finite($elapsed);
    $payload->{elapsedTime} = $elapsed < 0 ? 0 : 0 + $elapsed;
    $payload->{timestamp} = strftime('%Y-%m-%dT%H:%M:%SZ', gmtime $second);
}

# The picture behind a "file:" artwork address, in base64; none for other addresses, for files
# that are not regular (a FIFO would block) and for pictures over the limit. Kept per address
# while the file stays the same.
sub artwork {
    my ($self, $url) = @_;
    return unless defined $url && !ref $url;
    return unless $url =~ m{\Afile://(?:localhost)?(/[^?#]*)\z};
    (my $path = $1) =~ s/%([0-9A-Fa-f]{2})/chr hex $1/ge;
    sysopen(my $file, $path, O_RDONLY | O_NONBLOCK) or return;
    my @stat = stat $file;
    return unless @stat && -f _ && $stat[7] > 0 && $stat[7] <= ARTWORK_LIMIT;
    my $key = join ':', $path, @stat[0, 1, 7, 9];
    my $cached = $self->{artwork};
    return $cached->{data} if defined $cached->{key} && $cached->{key} eq $key;
    my $bytes = '';
    while (1) {
        my $read = sysread $file, $bytes, 65536, length $bytes;
        return unless defined $read;
        last if $read == 0;
        return if length $bytes > ARTWORK_LIMIT;
    }
    $self->{artwork} = { key => $key, data => encode_base64($bytes, '') };
    return $self->{artwork}{data};
}

# An artwork address the app takes over, since reading it here would hold up the stream (https:,
# which the app downloads) or copy it for nothing (data:, which holds the picture).
sub is_picture_address {
    my ($url) = @_;
    # Only characters that JSON writes as they are: escaped, an address within the limit could
    # grow past the line limit.
    return defined $url && !ref $url && length $url <= ADDRESS_LIMIT
        && $url =~ m{\A(?:https://|data:)[\x21\x23-\x5B\x5D-\x7E]*\z}i;
}

sub hint_path {
    my $folder = $ENV{XDG_RUNTIME_DIR};
    return unless defined $folder && $folder =~ m{\A/} && -d $folder && -o _;
    return "$folder/" . HINT_FILE;
}

# Leaves the name of the followed player for the send commands, which cannot see which player
# changed last.
sub followed {
    my $path = hint_path() or return;
    # Only a file: a FIFO put in its place would hold the command until something writes to it.
    sysopen(my $file, $path, O_RDONLY | O_NONBLOCK) or return;
    return unless -f $file;
    my $name = <$file>;
    return is_player_name(undef, $name) ? $name : undef;
}

sub write_hint {
    my ($self, $player) = @_;
    my $path = hint_path() or return;
    my $temporary = "$path.$$";
    open(my $file, '>', $temporary) or return;
    print $file $player ? $player->{name} : '';
    close $file or return unlink $temporary;
    rename $temporary, $path or unlink $temporary;
}

# The player for a command: the one the stream follows when it is still there, asked alone so
# that names which never answer hold up no command; else, asking all, the one playing, else one
# that is paused, else any.
sub target {
    my ($self) = @_;
    if (my $name = followed()) {
        my ($owner) = @{ $self->bus_call('GetNameOwner', [string => $name]) // [] };
        if (defined $owner) {
            $self->ask($name, $owner);
            $self->settle;
            return $self->{players}{$name} if $self->{players}{$name};
        }
    }
    $self->discover;
    $self->settle;
    my @players = map { $self->{players}{$_} } $self->names;
    for my $status ('Playing', 'Paused') {
        my ($player) = grep { $self->status($_) eq $status } @players;
        return $player if $player;
    }
    return $players[0];
}

1;
