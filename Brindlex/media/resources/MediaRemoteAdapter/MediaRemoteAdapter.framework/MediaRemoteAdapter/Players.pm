package MediaRemoteAdapter::Players;
# The MPRIS players on the session bus: which there are, what each plays, which one the adapter
# follows (the one playing, else the last that changed) and the now-playing payload of a player.
use strict;
use warnings;

use Fcntl qw(O_RDONLY O_NONBLOCK);
use JSON::PP ();
use MIME::Base64 qw(encode_base64);
use Net::DBus;
use Net::DBus::Binding::Bus;
use POSIX qw(ceil floor strftime);
use Time::HiRes ();

use constant {
    PREFIX     => 'org.mpris.MediaPlayer2.',
    PATH       => '/org/mpris/MediaPlayer2',
    ROOT       => 'org.mpris.MediaPlayer2',
    PLAYER     => 'org.mpris.MediaPlayer2.Player',
    PROPERTIES => 'org.freedesktop.DBus.Properties',
    # A player that does not answer within this is taken as gone for this question.
    CALL_TIMEOUT_MS => 1000,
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
    return bless { connection => $connection, players => {}, changes => 0, artwork => {} }, $class;
}

sub connection { $_[0]{connection} }

# Calls a method; each argument is [type, value]. The reply's values in an array, or undef when
# the call failed.
sub call {
    my ($self, $destination, $path, $interface, $method, @arguments) = @_;
    my $connection = $self->{connection};
    my $message = $connection->make_method_call_message($destination, $path, $interface, $method);
    my $iterator = $message->iterator(1);
    for my $argument (@arguments) {
        my ($type, $value) = @$argument;
        my $append = "append_$type";
        $iterator->$append($value);
    }
    my $reply = eval { $connection->send_with_reply_and_block($message, CALL_TIMEOUT_MS) };
    return unless $reply && $reply->get_type == &Net::DBus::Binding::Message::MESSAGE_TYPE_METHOD_RETURN;
    return [$reply->get_args_list];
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

# Learns every player on the bus now.
sub discover {
    my ($self) = @_;
    my ($names) = @{ $self->bus_call('ListNames') // [] };
    $self->add($_) for grep { $self->is_player_name($_) } @{ $names // [] };
}

sub add {
    my ($self, $name, $owner) = @_;
    ($owner) = @{ $self->bus_call('GetNameOwner', [string => $name]) // [] } unless defined $owner;
    return unless defined $owner;
    my ($properties) = @{ $self->call($name, PATH, PROPERTIES, 'GetAll', [string => PLAYER]) // [] };
    $self->{players}{$name} = {
        name       => $name,
        owner      => $owner,
        desktop    => $self->get($name, ROOT, 'DesktopEntry'),
        properties => ref $properties eq 'HASH' ? $properties : {},
        changed    => ++$self->{changes},
    };
}

sub remove {
    my ($self, $name) = @_;
    delete $self->{players}{$name};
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
        @{ $player->{properties} }{ keys %$changed } = values %$changed;
        for my $property (@{ $invalidated // [] }) {
            $player->{properties}{$property} = $self->get($player->{name}, PLAYER, $property);
        }
    } else {
        return 0;
    }
    $player->{changed} = ++$self->{changes};
    return 1;
}

sub touched {
    my ($self, $player) = @_;
    $player->{changed} = ++$self->{changes};
}

sub status { $_[1]{properties}{PlaybackStatus} // 'Stopped' }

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
        $payload{$member} = "$metadata->{$key}" if defined $metadata->{$key} && !ref $metadata->{$key};
    }
    my $artist = $metadata->{'xesam:artist'};
    $artist = join ', ', grep { defined && !ref } @$artist if ref $artist eq 'ARRAY';
    $payload{artist} = "$artist" if defined $artist && !ref $artist && length $artist;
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

sub looks_numeric { defined $_[0] && !ref $_[0] && $_[0] =~ /\A-?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?\z/ }

# The desktop entry the player names, else its bus name without the MPRIS prefix and instance.
sub desktop_id {
    my ($self, $player) = @_;
    my $desktop = $player->{desktop};
    return "$desktop" if defined $desktop && !ref $desktop && length $desktop;
    (my $id = substr $player->{name}, length PREFIX) =~ s/\.instance[0-9_]+\z//;
    return $id;
}

# "elapsedTime" and "timestamp", the moment it was measured. The timestamp carries whole seconds,
# so the elapsed time is moved to that second rather than be off by up to one.
sub add_position {
    my ($self, $payload, $player) = @_;
    my $position = $self->get($player->{name}, PLAYER, 'Position');
    return unless looks_numeric($position);
    my $now = Time::HiRes::time();
    my $elapsed = $position / 1e6;
    my $second = floor($now);
    if ($self->status($player) eq 'Playing') {
        my $rate = $player->{properties}{Rate};
        $rate = 1 unless looks_numeric($rate);
        $elapsed -= ($now - $second) * $rate;
        if ($elapsed < 0) {
            $second = ceil($now);
            $elapsed = $position / 1e6 + ($second - $now) * $rate;
        }
    }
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
    return defined $url && !ref $url && length $url <= ADDRESS_LIMIT && $url =~ m{\A(?:https://|data:)}i;
}

sub hint_path {
    my $folder = $ENV{XDG_RUNTIME_DIR};
    return unless defined $folder && $folder =~ m{\A/} && -d $folder && -o _;
    return "$folder/" . HINT_FILE;
}

# Leaves the name of the followed player for the send commands, which cannot see which player
# changed last.
sub write_hint {
    my ($self, $player) = @_;
    my $path = hint_path() or return;
    my $temporary = "$path.$$";
    open(my $file, '>', $temporary) or return;
    print $file $player ? $player->{name} : '';
    close $file or return unlink $temporary;
    rename $temporary, $path or unlink $temporary;
}

# The player for a command: the one the stream follows when it is still there, else the one
# playing, else one that is paused, else any.
sub target {
    my ($self) = @_;
    if (my $path = hint_path()) {
        if (open my $file, '<', $path) {
            my $name = <$file> // '';
            return $self->{players}{$name} if exists $self->{players}{$name};
        }
    }
    my @players = map { $self->{players}{$_} } $self->names;
    for my $status ('Playing', 'Paused') {
        my ($player) = grep { $self->status($_) eq $status } @players;
        return $player if $player;
    }
    return $players[0];
}

1;
