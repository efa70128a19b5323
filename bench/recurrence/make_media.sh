#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes one file of each container the catalogue knows, from ffmpeg's test
# sources, sized like real recordings (SD picture, 20 s), into folder $1.
# Files already there are kept, so a second run costs nothing.
set -euo pipefail
out=${1:?usage: make_media.sh FOLDER [SECONDS]}
secs=${2:-20}
mkdir -p "$out"

v="-f lavfi -i testsrc2=size=720x576:rate=25:duration=$secs"
a="-f lavfi -i sine=frequency=440:sample_rate=48000:duration=$secs"
noise="-f lavfi -i anoisesrc=color=pink:sample_rate=48000:amplitude=0.5:duration=$secs"
encoders=$(ffmpeg -hide_banner -encoders 2>/dev/null)
case $encoders in *libx264*) h264=libx264 ;; *) h264=mpeg4 ;; esac
case $encoders in *libmp3lame*) mp3=libmp3lame ;; *) mp3=mp2 ;; esac

make() { # name, then ffmpeg arguments
  local name=$1; shift
  [ -s "$out/$name" ] && return 0
  echo "making $name" >&2
  ffmpeg -nostdin -hide_banner -loglevel error -y "$@" "$out/$name"
}

make avi_mpeg4.avi   $v $a -c:v mpeg4 -q:v 4 -c:a $mp3
make avi_mjpeg.avi   $v $noise -c:v mjpeg -q:v 5 -c:a pcm_s16le
make avi_dv.avi      $v $a -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le
make mov_h264.mov    $v $a -c:v $h264 -pix_fmt yuv420p -c:a aac
make mov_mjpeg.mov   $v $noise -c:v mjpeg -q:v 5 -c:a pcm_s16le
make mov_dv.mov      $v $a -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le
make mp4_h264.mp4    $v $a -c:v $h264 -pix_fmt yuv420p -c:a aac
make mp4_frag.mp4    $v $a -c:v $h264 -pix_fmt yuv420p -c:a aac -g 25 -movflags frag_keyframe+empty_moov
make m4v_h264.m4v    $v $a -c:v $h264 -pix_fmt yuv420p -c:a aac -f ipod
make 3gp_mpeg4.3gp   -f lavfi -i testsrc2=size=352x288:rate=25:duration=$secs $a -c:v mpeg4 -c:a aac -ar 16000 -ac 1 -f 3gp
make 3g2_mpeg4.3g2   -f lavfi -i testsrc2=size=352x288:rate=25:duration=$secs $a -c:v mpeg4 -c:a aac -ar 16000 -ac 1 -f 3g2
make mpeg1.mpg       -f lavfi -i testsrc2=size=352x288:rate=25:duration=$secs $a -c:v mpeg1video -b:v 1150k -c:a mp2 -ar 44100 -f mpeg
make mpeg1_vcd.mpg   -f lavfi -i testsrc2=size=352x288:rate=25:duration=$secs $a -c:v mpeg1video -b:v 1150k -c:a mp2 -b:a 224k -ar 44100 -f vcd
make mpeg2_vob.vob   $v $a -c:v mpeg2video -b:v 6M -c:a mp2 -f vob
make mpeg2_dvd.vob   $v $a -c:v mpeg2video -b:v 6M -c:a ac3 -f dvd
make ts188.ts        $v $a -c:v $h264 -pix_fmt yuv420p -b:v 6M -c:a aac -f mpegts
make ts_mpeg2.ts     $v $a -c:v mpeg2video -b:v 6M -c:a mp2 -f mpegts
make m2ts192.mts     $v $a -c:v $h264 -pix_fmt yuv420p -b:v 6M -c:a ac3 -f mpegts -mpegts_m2ts_mode 1
make asf_wmv2.wmv    $v $a -c:v wmv2 -b:v 3M -c:a wmav2 -f asf
make flv1.flv        $v $a -c:v flv1 -b:v 3M -c:a $mp3 -ar 44100
make mkv_h264.mkv    $v $a -c:v $h264 -pix_fmt yuv420p -c:a aac
make webm_vp8.webm   $v $a -c:v libvpx -b:v 2M -deadline realtime -cpu-used 8 -c:a libvorbis
make raw_pal.dv      $v $a -c:v dvvideo -s 720x576 -pix_fmt yuv420p -r 25 -c:a pcm_s16le -ar 48000 -ac 2 -f dv
make raw_ntsc.dv     -f lavfi -i testsrc2=size=720x480:rate=30000/1001:duration=$secs $a -c:v dvvideo -pix_fmt yuv411p -c:a pcm_s16le -ar 48000 -ac 2 -f dv
make mxf_mpeg2.mxf   $v $a -c:v mpeg2video -b:v 8M -c:a pcm_s16le -f mxf
make wav_pcm.wav     $noise -c:a pcm_s16le -ac 2
make mp3_id3.mp3     $noise -c:a $mp3 -b:a 192k

# The same containers from a second producer: GStreamer's muxers, mkvmerge,
# dvdauthor. Their inputs are GStreamer's own test picture and tone (as JPEG
# frames or MP3) or elementary streams made by ffmpeg above.
have() { command -v "$1" >/dev/null 2>&1; }
other() { # name, then a shell command writing "$out/$name"
  local name=$1; shift
  [ -s "$out/$name" ] && return 0
  echo "making $name" >&2
  sh -c "$*" || { echo "could not make $name" >&2; rm -f "$out/$name"; }
}
frames=$((secs * 25))
gv="videotestsrc num-buffers=$frames ! video/x-raw,width=720,height=576,framerate=25/1"
ga="audiotestsrc num-buffers=$((secs * 44100 / 1024)) ! audioconvert ! audio/x-raw,rate=44100"
es="$out/.es"
mkdir -p "$es"
[ -s "$es/v.m2v" ] || ffmpeg -nostdin -hide_banner -loglevel error -y $v -c:v mpeg2video -b:v 6M -f mpeg2video "$es/v.m2v"
[ -s "$es/v.mkv" ] || ffmpeg -nostdin -hide_banner -loglevel error -y $v -c:v mpeg4 -q:v 4 "$es/v.mkv"
if have gst-launch-1.0; then
  g="gst-launch-1.0 -q"
  m2v="filesrc location=$es/v.m2v ! mpegvideoparse"
  m4v="filesrc location=$es/v.mkv ! matroskademux ! mpeg4videoparse"
  other gst_mjpeg.avi   "$g $gv ! jpegenc ! avimux ! filesink location=$out/gst_mjpeg.avi"
  other gst_mjpeg.mov   "$g $gv ! jpegenc ! qtmux ! filesink location=$out/gst_mjpeg.mov"
  other gst_mpeg4.mp4   "$g $m4v ! mp4mux ! filesink location=$out/gst_mpeg4.mp4"
  other gst_mpeg4.3gp   "$g $m4v ! 3gppmux ! filesink location=$out/gst_mpeg4.3gp"
  other gst_mpeg2.mpg   "$g $m2v ! mpegpsmux ! filesink location=$out/gst_mpeg2.mpg"
  other gst_mpeg2.ts    "$g $m2v ! mpegtsmux ! filesink location=$out/gst_mpeg2.ts"
  other gst_mpeg2.mts   "$g $m2v ! mpegtsmux m2ts-mode=true ! filesink location=$out/gst_mpeg2.mts"
  other gst_mpeg2.mxf   "$g $m2v ! mxfmux ! filesink location=$out/gst_mpeg2.mxf"
  other gst_mp3.wmv     "$g $ga ! lamemp3enc ! asfmux ! filesink location=$out/gst_mp3.wmv"
  other gst_mp3.flv     "$g $ga ! lamemp3enc ! mpegaudioparse ! flvmux ! filesink location=$out/gst_mp3.flv"
  other gst_mjpeg.mkv   "$g $gv ! jpegenc ! matroskamux ! filesink location=$out/gst_mjpeg.mkv"
  other gst_vp8.webm    "$g $gv ! vp8enc deadline=1 target-bitrate=2000000 ! webmmux ! filesink location=$out/gst_vp8.webm"
fi
if have mkvmerge; then
  other mkvmerge_h264.mkv "mkvmerge -q -o $out/mkvmerge_h264.mkv $out/mkv_h264.mkv"
  other mkvmerge_vp8.webm "mkvmerge -q -w -o $out/mkvmerge_vp8.webm $out/webm_vp8.webm"
fi
if have dvdauthor; then
  other dvdauthor.vob "rm -rf $es/dvd && VIDEO_FORMAT=PAL dvdauthor -o $es/dvd -t $out/mpeg2_dvd.vob >/dev/null 2>&1 && cp $es/dvd/VIDEO_TS/VTS_01_1.VOB $out/dvdauthor.vob"
fi

# Streams the linear scan does not find (a program stream whose first clock
# is not 0) and AVI media data, from VLC, MEncoder and mplex, for the
# second-chance signatures. VLC refuses to run as root; as root it runs as
# "nobody", reading its standard input and writing its standard output.
vlc() { # name, mux: VLC's muxer over an MPEG-2 transport stream made by ffmpeg
  local name=$1 mux=$2 as=""
  [ -s "$out/$name" ] && return 0
  [ "$(id -u)" = 0 ] && as="setpriv --reuid=65534 --regid=65534 --clear-groups"
  [ -s "$es/av.ts" ] || ffmpeg -nostdin -hide_banner -loglevel error -y $v $a -c:v mpeg2video -b:v 6M -c:a mp2 -f mpegts "$es/av.ts"
  echo "making $name" >&2
  $as env HOME=/nonexistent cvlc -q --play-and-exit - --sout "#std{access=file,mux=$mux,dst=-}" vlc://quit \
    <"$es/av.ts" >"$out/$name" 2>/dev/null || { echo "could not make $name" >&2; rm -f "$out/$name"; }
}
if have cvlc; then
  vlc vlc_ps.mpg ps
  vlc vlc_ts.ts ts
  vlc vlc_avi.avi avi
fi
if have mencoder; then
  [ -s "$es/m4.avi" ] || ffmpeg -nostdin -hide_banner -loglevel error -y $v $a -c:v mpeg4 -q:v 4 -c:a mp2 -ac 1 "$es/m4.avi"
  other mencoder_dvd.vob "mencoder -really-quiet $es/m4.avi -of mpeg -mpegopts format=dvd:tsaf -vf harddup -ovc lavc -lavcopts vcodec=mpeg2video:vbitrate=6000 -oac copy -ofps 25 -o $out/mencoder_dvd.vob >/dev/null 2>&1"
  other mencoder_avi.avi "mencoder -really-quiet $es/m4.avi -of avi -ovc copy -oac copy -o $out/mencoder_avi.avi >/dev/null 2>&1"
fi
if have mplex; then
  [ -s "$es/a44.mp2" ] || ffmpeg -nostdin -hide_banner -loglevel error -y $a -ar 44100 -ac 2 -c:a mp2 -b:a 224k "$es/a44.mp2"
  [ -s "$es/a48.mp2" ] || ffmpeg -nostdin -hide_banner -loglevel error -y $a -ac 2 -c:a mp2 -b:a 224k "$es/a48.mp2"
  other mplex_vcd.mpg "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i testsrc2=size=352x288:rate=25:duration=$secs -pix_fmt yuv420p -f yuv4mpegpipe - | mpeg2enc -v 0 -f 1 -o $es/vcd.m1v && mplex -v 0 -f 1 -o $out/mplex_vcd.mpg $es/vcd.m1v $es/a44.mp2"
  other mplex_dvd.vob "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i testsrc2=size=720x576:rate=25:duration=$secs -pix_fmt yuv420p -f yuv4mpegpipe - | mpeg2enc -v 0 -f 8 -o $es/dvd.m2v && mplex -v 0 -f 8 -o $out/mplex_dvd.vob $es/dvd.m2v $es/a48.mp2"
fi
