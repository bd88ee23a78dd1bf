#!/usr/bin/python3
"""A small MPRIS 2 music player for the tests, on the session bus.

    mpris_test_player.py [--hung] BUS_NAME

Owns BUS_NAME (for instance org.mpris.MediaPlayer2.spotify) and exports /org/mpris/MediaPlayer2
with the org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player interfaces through
org.freedesktop.DBus.Properties. It plays nothing: the test tells it its state through the
org.ravix.TestPlayer interface on the same object (SetStatus, SetMetadata, SetProperty,
SetDelay), and stops
it by its process id. A delay makes every property answer that many seconds late; the answer
is sent later from the main loop, which stays free for other calls meanwhile.

With --hung it owns BUS_NAME and never reads a message, as a player whose main loop is stuck:
every call to it goes unanswered, also the control calls.
"""

import signal
import sys

import dbus
import dbus.exceptions
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

OBJECT_PATH = '/org/mpris/MediaPlayer2'
ROOT_INTERFACE = 'org.mpris.MediaPlayer2'
PLAYER_INTERFACE = 'org.mpris.MediaPlayer2.Player'
PROPERTIES_INTERFACE = 'org.freedesktop.DBus.Properties'
CONTROL_INTERFACE = 'org.ravix.TestPlayer'


class Player(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, OBJECT_PATH)
        self.status = 'Stopped'
        self.metadata = dbus.Dictionary({}, signature='sv')
        self.delay_s = 0.0
        self.overrides = {}

    def properties(self, interface):
        if interface == ROOT_INTERFACE:
            return {
                'CanQuit': False,
                'CanRaise': False,
                'HasTrackList': False,
                'Identity': 'RAVIX test player',
                'SupportedUriSchemes': dbus.Array([], signature='s'),
                'SupportedMimeTypes': dbus.Array([], signature='s'),
            }
        if interface == PLAYER_INTERFACE:
            # playerctl skips a player that cannot play or be controlled.
            return dict({
                'PlaybackStatus': self.status,
                'Metadata': self.metadata,
                'CanPlay': True,
                'CanPause': True,
                'CanControl': True,
                'CanGoNext': False,
                'CanGoPrevious': False,
                'CanSeek': False,
                'Position': dbus.Int64(0),
                'Rate': 1.0,
                'MinimumRate': 1.0,
                'MaximumRate': 1.0,
                'Volume': 1.0,
            }, **self.overrides)
        raise dbus.exceptions.DBusException('No such interface: ' + interface,
                                            name='org.freedesktop.DBus.Error.UnknownInterface')

    def answer(self, compute, reply, error):
        def send():
            try:
                reply(compute())
            except dbus.exceptions.DBusException as failure:
                error(failure)
            return False

        if self.delay_s > 0:
            GLib.timeout_add(int(self.delay_s * 1000), send)
        else:
            send()

    @dbus.service.method(PROPERTIES_INTERFACE, in_signature='ss', out_signature='v',
                         async_callbacks=('reply', 'error'))
    def Get(self, interface, name, reply, error):
        def compute():
            values = self.properties(interface)
            if name not in values:
                raise dbus.exceptions.DBusException('No such property: ' + name,
                                                    name='org.freedesktop.DBus.Error.InvalidArgs')
            return values[name]

        self.answer(compute, reply, error)

    @dbus.service.method(PROPERTIES_INTERFACE, in_signature='s', out_signature='a{sv}',
                         async_callbacks=('reply', 'error'))
    def GetAll(self, interface, reply, error):
        self.answer(lambda: self.properties(interface), reply, error)

    @dbus.service.signal(PROPERTIES_INTERFACE, signature='sa{sv}as')
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    @dbus.service.method(CONTROL_INTERFACE, in_signature='s')
    def SetStatus(self, status):
        self.status = str(status)
        self.PropertiesChanged(PLAYER_INTERFACE, {'PlaybackStatus': self.status}, [])

    @dbus.service.method(CONTROL_INTERFACE, in_signature='a{sv}')
    def SetMetadata(self, metadata):
        self.metadata = dbus.Dictionary(metadata, signature='sv')
        self.PropertiesChanged(PLAYER_INTERFACE, {'Metadata': self.metadata}, [])

    # Any value for a player property, also one of the wrong type, as a broken player sends it.
    @dbus.service.method(CONTROL_INTERFACE, in_signature='sv')
    def SetProperty(self, name, value):
        self.overrides[str(name)] = value

    @dbus.service.method(CONTROL_INTERFACE, in_signature='d')
    def SetDelay(self, seconds):
        self.delay_s = float(seconds)


def hang(bus_name):
    bus = dbus.SessionBus()
    bus.request_name(bus_name, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    print('ready', flush=True)
    while True:
        signal.pause()


def main():
    arguments = sys.argv[1:]
    hung = arguments[:1] == ['--hung']
    if hung:
        arguments = arguments[1:]
    if len(arguments) != 1:
        print('usage: mpris_test_player.py [--hung] BUS_NAME', file=sys.stderr)
        return 2
    if hung:
        hang(arguments[0])
        return 0
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    player = Player(bus)
    name = dbus.service.BusName(arguments[0], bus, do_not_queue=True)
    print('ready', flush=True)
    GLib.MainLoop().run()
    del name, player
    return 0


if __name__ == '__main__':
    sys.exit(main())
