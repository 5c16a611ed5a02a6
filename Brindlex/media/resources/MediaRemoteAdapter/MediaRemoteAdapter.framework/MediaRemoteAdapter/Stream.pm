package MediaRemoteAdapter::Stream;
# The stream mode: follows the players' signals and writes the payload of the player it follows
# as JSON lines, the whole payload when it starts or follows another player and the changed
# members otherwise. Sleeps in select() until a signal comes: with no player it never wakes.
use strict;
use warnings;

use JSON::PP ();
use Net::DBus::Binding::Message;
use Net::DBus::Reactor;

use MediaRemoteAdapter::Players;

use constant {
    SIGNAL => &Net::DBus::Binding::Message::MESSAGE_TYPE_SIGNAL,
    # An elapsed time this close to where the last line's clock puts it is no news.
    DRIFT => 0.5,
};

# Net::DBus hands strings over as the UTF-8 bytes of the bus, which go out as they came.
my $json = JSON::PP->new->canonical;

sub run {
    my ($players, $debounce) = @_;
    end_with_parent();
    $| = 1;
    my $connection = $players->connection;
    my $reactor = Net::DBus::Reactor->main;
    $reactor->manage($connection);
    my @events;
    my $timer;
    my $sent;
    my $follows;

    # Signals are only noted here; the calls they need wait for the flush, outside the dispatch.
    my $flush = sub {
        $_->() for splice @events;
        my $player = $players->active;
        my $payload = $players->payload($player);
        my $name = $player ? $player->{name} : '';
        if (!defined $follows || $follows ne $name) {
            emit({ payload => $payload });
            $players->write_hint($player);
            $follows = $name;
        } elsif (my $diff = difference($sent, $payload)) {
            emit({ diff => JSON::PP::true, payload => $diff });
        }
        $sent = $payload;
    };
    my $note = sub {
        push @events, @_;
        $timer //= $reactor->add_timeout($debounce, sub {
            $reactor->remove_timeout($timer);
            undef $timer;
            $flush->();
        });
    };

    for my $rule (
        "type='signal',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
            . "arg0namespace='org.mpris.MediaPlayer2'",
        "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
            . "path='/org/mpris/MediaPlayer2'",
        "type='signal',interface='org.mpris.MediaPlayer2.Player',member='Seeked',"
            . "path='/org/mpris/MediaPlayer2'",
    ) {
        $connection->add_match($rule);
    }
    $connection->add_filter(sub {
        my (undef, $message) = @_;
        return 0 unless $message->get_type == SIGNAL;
        my $interface = $message->get_interface // '';
        my $member = $message->get_member // '';
        exit 0 if $interface eq 'org.freedesktop.DBus.Local' && $member eq 'Disconnected';
        if ($interface eq 'org.freedesktop.DBus' && $member eq 'NameOwnerChanged') {
            my ($name, $old, $new) = $message->get_args_list;
            return 0 unless $players->is_player_name($name);
            $note->(sub {
                $players->remove($name);
                $players->ask($name, $new) if length $new;
            });
            return 0;
        }
        my $sender = $message->get_sender // '';
        if ($interface eq MediaRemoteAdapter::Players::PROPERTIES && $member eq 'PropertiesChanged') {
            my @arguments = $message->get_args_list;
            $note->(sub {
                $players->ask($_, $sender) for $players->silent_of($sender);
                my $player = $players->by_owner($sender) or return;
                $players->changed($player, @arguments);
            });
        } elsif ($interface eq MediaRemoteAdapter::Players::PLAYER && $member eq 'Seeked') {
            my ($position) = $message->get_args_list;
            $note->(sub {
                my $player = $players->by_owner($sender) or return;
                $players->seeked($player, $position);
            });
        }
        return 0;
    });

    $players->on_answer(sub { $note->() });
    $players->discover;
    $flush->();
    $reactor->run;
    return 0;
}

sub emit {
    print $json->encode($_[0]), "\n";
}

# The members of `new` that differ from `old` (null for those gone), or nothing when only the
# clock moved on as expected.
sub difference {
    my ($old, $new) = @_;
    my %diff;
    for my $key (keys %$new) {
        $diff{$key} = $new->{$key} if !exists $old->{$key} || encoded($old->{$key}) ne encoded($new->{$key});
    }
    for my $key (keys %$old) {
        $diff{$key} = undef unless exists $new->{$key};
    }
    my @news = grep { $_ ne 'elapsedTime' && $_ ne 'timestamp' } keys %diff;
    return if !@news && on_schedule($old, $new);
    return %diff ? \%diff : undef;
}

sub encoded { $json->encode([$_[0]]) }

sub on_schedule {
    my ($old, $new) = @_;
    return 1 unless defined $new->{elapsedTime};
    return 0 unless defined $old->{elapsedTime} && defined $old->{timestamp};
    my $moved = $old->{playing} ? seconds($new->{timestamp}) - seconds($old->{timestamp}) : 0;
    return abs($old->{elapsedTime} + $moved - $new->{elapsedTime}) < DRIFT;
}

sub seconds {
    my ($timestamp) = @_;
    my ($year, $month, $day, $hour, $minute, $second) =
        $timestamp =~ /\A(\d+)-(\d+)-(\d+)T(\d+):(\d+):(\d+)Z\z/ or return 0;
    require Time::Local;
    return Time::Local::timegm($second, $minute, $hour, $day, $month - 1, $year);
}

# A stream that outlives the app would hold on to nothing useful: it ends with its parent.
sub end_with_parent {
    my $parent = getppid();
    eval {
        require 'syscall.ph';
        syscall(&SYS_prctl, 1, 15);    # PR_SET_PDEATHSIG, SIGTERM
    };
    exit 0 if getppid() != $parent;
}

1;
