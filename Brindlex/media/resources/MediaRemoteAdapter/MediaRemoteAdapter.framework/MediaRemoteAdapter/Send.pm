package MediaRemoteAdapter::Send;
# The send mode: one command to the player the stream follows, through its Player interface.
use strict;
use warnings;

use MediaRemoteAdapter::Players;

my %methods = (0 => 'Play', 1 => 'Pause', 2 => 'PlayPause', 4 => 'Next', 5 => 'Previous');
use constant SET_POSITION => 24;

# The exit status: 0 when the player took the command, 1 when there is no player or it refused,
# 2 for a command that does not exist.
sub run {
    my ($players, $command, $seconds) = @_;
    $command //= '';
    my $method = $methods{$command};
    my $moves = $command eq SET_POSITION && defined $seconds && $seconds =~ /\A\d+(?:\.\d+)?\z/;
    return 2 unless $method || $moves;
    my $player = $players->target or return 1;
    return set_position($players, $player, $seconds) if $moves;
    return $players->player_call($player->{name}, $method) ? 0 : 1;
}

# SetPosition needs the track's id; a player that gives none is moved by the difference instead.
sub set_position {
    my ($players, $player, $seconds) = @_;
    my $target = int($seconds * 1e6);
    my $metadata = $player->{properties}{Metadata};
    my $track = ref $metadata eq 'HASH' ? $metadata->{'mpris:trackid'} : undef;
    if (defined $track && !ref $track) {
        return 0 if $players->player_call($player->{name}, 'SetPosition', [object_path => $track],
                                          [int64 => $target]);
    }
    my $position = $players->get($player->{name}, MediaRemoteAdapter::Players::PLAYER, 'Position');
    return 1 unless MediaRemoteAdapter::Players::looks_numeric($position);
    return $players->player_call($player->{name}, 'Seek', [int64 => $target - $position]) ? 0 : 1;
}

1;
