# Sourced by the close and relaunch scripts: write_recording_settings FILE_NAME [CODEC] writes
# the instance's settings file for a program that records input 1 (the JACK duplex server) as
# WAV (codec 5, or the EncoderCodec number given) into $work/rec from its launch, with one
# server so the start asks for none, at debug level.
write_recording_settings() {
    mkdir -p "$work/inst" "$work/rec"
    cat >"$work/inst/RAVIX.ini" <<SETTINGS
[General]
settingsVersion=6

[MiscSettings]
logLevel=4

[StreamerServer]
1\\name=Local Icecast
1\\serverType=1
size=1

[Encoder]
1\\name=Recorder
1\\codec=${2:-5}
size=1

[AudioSettings]
input1Name=[JACK Audio Connection Kit] system
monitorName=

[RecordSettings]
folder=$work/rec
fileName=$1
encoderName=Recorder
startRecordingOnAppLaunch=true
SETTINGS
}
