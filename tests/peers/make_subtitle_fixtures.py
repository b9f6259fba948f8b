#!/usr/bin/env python3
"""Makes the streams with subtitles that the subtitle tests fetch, into the folder given as the first
argument (served by nginx from there). The picture and sound come from ffmpeg; the subtitle pieces
are written the way segmenters and packagers write them, from one list of cues per language.

  hls-subs/master.m3u8     an MPEG-TS variant of two encodes joined after EXT-X-DISCONTINUITY, the
                           first with its timestamps from 10 s, the second from 60 s; two SUBTITLES
                           renditions of segmented WebVTT with their own discontinuity at the same
                           place: "en" (default) whose X-TIMESTAMP-MAP ties local time 0 to the first
                           picture of each encode, and "fr" (forced) whose map ties each segment's
                           start on the whole stream's timeline to that segment's first picture
  dash-vtt/manifest.mpd    video and sound apart, and a WebVTT file (lang "en") named by BaseURL
  dash-stpp/manifest.mpd   the same video and sound, and TTML in fragmented MP4 (lang "de", forced),
                           an init segment and three media segments whose times lie on a track
                           timeline that starts at 10 s (presentationTimeOffset)

Each stream's folder holds expected.tsv, tab-separated: a line per text track a fetch keeps,
  track  LANGUAGE  ISO-639-2  NAME (or -)  FORCED (0/1)  DEFAULT (0/1)
and a line per cue as a viewer of the finished file sees it, on the timeline of its first picture,
  cue  LANGUAGE  START-MS  END-MS  TEXT (WebVTT cue text, its lines joined by a literal \\n)
and DIR/streams.txt names each stream as "name path".

Usage: make_subtitle_fixtures.py DIR
"""
import os
import shutil
import struct
import subprocess
import sys

PICTURE = "size=160x90:rate=25"
X264 = ["-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0"]
SEGMENT_MS = 2000

# (start ms, end ms, text) on the finished file's timeline. A cue may cross a segment border, and is
# then carried by both segments, as segmenters do.
HLS_CUES = {
    "en": [(500, 1500, "Good morning"), (1800, 2600, "Salt &amp; pepper"), (3000, 3800, "First part ends"),
           (4400, 5000, "Second part"), (6500, 7500, "Last words")],
    "fr": [(1000, 1800, "Bonjour"), (4200, 4900, "Deuxième partie"), (5600, 6400, "Bonjour\nà tous"),
           (7000, 7600, "Fin")],
}
DASH_VTT_CUES = [(300, 1200, "Hello"), (1900, 2400, "Across the border"), (4100, 5600, "Goodbye")]
DASH_STPP_CUES = [(400, 1300, "Guten Tag"), (1700, 2300, "Über die Grenze"), (4500, 5500, "Auf Wiedersehen")]
STPP_TIME_OFFSET_MS = 10000


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


def first_picture_pts(ts_file):
    """The lowest PTS (90 kHz) of the first video packets of an MPEG-TS file."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#5",
                          "-show_entries", "packet=pts", "-of", "csv=p=0", ts_file],
                         check=True, capture_output=True, text=True).stdout
    return min(int(line.strip().rstrip(",")) for line in out.split() if line.strip())


def vtt_time(ms):
    return "%02d:%02d:%02d.%03d" % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000)


def srt_time(ms):
    return vtt_time(ms).replace(".", ",")


def overlapping(cues, start, end):
    return [cue for cue in cues if cue[0] < end and cue[1] > start]


def write(path, text):
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def expected_lines(tracks, cues):
    """tracks: (language, iso, name, forced, default); cues: {language: [(start, end, text)]}"""
    lines = ["track\t%s\t%s\t%s\t%d\t%d" % track for track in tracks]
    for language, _, _, _, _ in tracks:
        lines += ["cue\t%s\t%d\t%d\t%s" % (language, s, e, t.replace("\n", "\\n")) for s, e, t in cues[language]]
    return "\n".join(lines) + "\n"


def read_media_playlist(path):
    """The (seconds, file) of each segment of an ffmpeg VOD playlist."""
    segments = []
    duration = None
    with open(path, encoding="utf-8") as playlist:
        for line in playlist:
            line = line.strip()
            if line.startswith("#EXTINF:"):
                duration = float(line[len("#EXTINF:"):].split(",")[0])
            elif line and not line.startswith("#"):
                segments.append((duration, line))
    return segments


def media_playlist(entries):
    """entries: (seconds, file, discontinuity before it)"""
    lines = ["#EXTM3U", "#EXT-X-VERSION:3", "#EXT-X-TARGETDURATION:2", "#EXT-X-MEDIA-SEQUENCE:0",
             "#EXT-X-PLAYLIST-TYPE:VOD"]
    for seconds, name, discontinuity in entries:
        if discontinuity:
            lines.append("#EXT-X-DISCONTINUITY")
        lines += ["#EXTINF:%.6f," % seconds, name]
    return "\n".join(lines + ["#EXT-X-ENDLIST"]) + "\n"


def make_hls(folder):
    os.makedirs(folder)
    # Two encodes of 4 s, the second of another picture and tone and another timestamp base, as an
    # inserted clip has.
    runs = [("a", "testsrc2", 440, 10), ("b", "testsrc", 660, 60)]
    segments = []  # (seconds, file, discontinuity, first picture pts, domain first pts, domain start ms)
    start_ms = 0
    for name, source, tone, offset in runs:
        playlist = os.path.join(folder, name + ".m3u8")
        ffmpeg("-f", "lavfi", "-i", "%s=%s" % (source, PICTURE), "-f", "lavfi", "-i", "sine=frequency=%d" % tone,
               "-t", "4", *X264, "-c:a", "aac", "-b:a", "48k", "-output_ts_offset", str(offset), "-f", "hls",
               "-hls_time", "2", "-hls_playlist_type", "vod",
               "-hls_segment_filename", os.path.join(folder, name + "_%03d.ts"), playlist)
        run = read_media_playlist(playlist)
        os.remove(playlist)
        domain_pts = first_picture_pts(os.path.join(folder, run[0][1]))
        for index, (seconds, file) in enumerate(run):
            pts = first_picture_pts(os.path.join(folder, file))
            segments.append((seconds, file, index == 0 and name != "a", pts, domain_pts, start_ms))
        start_ms += round(sum(seconds for seconds, _ in run) * 1000)
    write(os.path.join(folder, "video.m3u8"), media_playlist([(s[0], s[1], s[2]) for s in segments]))

    for language in HLS_CUES:
        entries = []
        segment_start = 0
        for index, (seconds, _, discontinuity, pts, domain_pts, domain_start) in enumerate(segments):
            segment_end = segment_start + round(seconds * 1000)
            cues = overlapping(HLS_CUES[language], segment_start, segment_end)
            if language == "en":
                # Local time 0 is the encode's first picture; cues are timed from there.
                header = "X-TIMESTAMP-MAP=MPEGTS:%d,LOCAL:00:00:00.000" % domain_pts
                shift = domain_start
            else:
                # Local time is the whole stream's; each segment ties its own start to its first picture.
                header = "X-TIMESTAMP-MAP=MPEGTS:%d,LOCAL:%s" % (pts, vtt_time(segment_start))
                shift = 0
            body = "".join("\n%s --> %s\n%s\n" % (vtt_time(s - shift), vtt_time(e - shift), t) for s, e, t in cues)
            file = "%s_%03d.vtt" % (language, index)
            write(os.path.join(folder, file), "WEBVTT\n%s\n%s" % (header, body))
            entries.append((seconds, file, discontinuity))
            segment_start = segment_end
        write(os.path.join(folder, language + ".m3u8"), media_playlist(entries))

    write(os.path.join(folder, "master.m3u8"), "\n".join([
        "#EXTM3U",
        "#EXT-X-VERSION:3",
        '#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="subs",NAME="English",LANGUAGE="en",DEFAULT=YES,AUTOSELECT=YES,'
        'URI="en.m3u8"',
        '#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="subs",NAME="Français",LANGUAGE="fr",DEFAULT=NO,AUTOSELECT=YES,'
        'FORCED=YES,URI="fr.m3u8"',
        '#EXT-X-STREAM-INF:BANDWIDTH=200000,RESOLUTION=160x90,CODECS="avc1.42c00b,mp4a.40.2",SUBTITLES="subs"',
        "video.m3u8",
    ]) + "\n")
    write(os.path.join(folder, "expected.tsv"),
          expected_lines([("en", "eng", "English", 0, 1), ("fr", "fra", "Français", 1, 0)], HLS_CUES))


def make_dash_media(folder):
    """Video and sound apart, 6 s, as ffmpeg's DASH muxer writes them; returns its manifest's text."""
    os.makedirs(folder)
    ffmpeg("-f", "lavfi", "-i", "testsrc2=" + PICTURE, "-f", "lavfi", "-i", "sine=frequency=440:duration=5.8",
           "-t", "6", "-map", "0:v", "-map", "1:a", *X264, "-c:a", "aac", "-b:a", "48k", "-f", "dash",
           "-seg_duration", "2", "-use_timeline", "1", "-use_template", "1",
           "-adaptation_sets", "id=0,streams=v id=1,streams=a", os.path.join(folder, "manifest.mpd"))
    with open(os.path.join(folder, "manifest.mpd"), encoding="utf-8") as manifest:
        return manifest.read()


def with_text_set(manifest, adaptation_set):
    """The manifest with one more adaptation set at the end of its period."""
    at = manifest.rindex("\n", 0, manifest.rindex("</Period>")) + 1
    return manifest[:at] + adaptation_set + "\n" + manifest[at:]


def make_dash_vtt(folder, manifest):
    srt = os.path.join(folder, "en.srt")
    write(srt, "".join("%d\n%s --> %s\n%s\n\n" % (n + 1, srt_time(s), srt_time(e), t)
                       for n, (s, e, t) in enumerate(DASH_VTT_CUES)))
    ffmpeg("-i", srt, os.path.join(folder, "en.vtt"))
    os.remove(srt)
    write(os.path.join(folder, "manifest.mpd"), with_text_set(manifest, """\t\t<AdaptationSet id="2" contentType="text" mimeType="text/vtt" lang="en">
\t\t\t<Role schemeIdUri="urn:mpeg:dash:role:2011" value="subtitle"/>
\t\t\t<Label>English</Label>
\t\t\t<Representation id="en" bandwidth="256"><BaseURL>en.vtt</BaseURL></Representation>
\t\t</AdaptationSet>"""))
    write(os.path.join(folder, "expected.tsv"),
          expected_lines([("en", "eng", "English", 0, 0)], {"en": DASH_VTT_CUES}))


def box(kind, payload):
    return struct.pack(">I4s", 8 + len(payload), kind) + payload


def full_box(kind, version, flags, payload):
    return box(kind, struct.pack(">I", (version << 24) | flags) + payload)


def child_box(data, path):
    """The payload of the box at `path` (a list of types) inside `data`."""
    kind, rest = path[0], path[1:]
    at = 0
    while at + 8 <= len(data):
        size, found = struct.unpack(">I4s", data[at:at + 8])
        if size < 8:
            break
        if found == kind:
            payload = data[at + 8:at + size]
            return child_box(payload, rest) if rest else payload
        at += size
    raise ValueError("no %s box" % kind)


def stpp_sample_entry(folder):
    """The "stpp" sample entry ffmpeg writes for TTML in MP4 (it does not fragment such a track)."""
    srt = os.path.join(folder, "probe.srt")
    mp4 = os.path.join(folder, "probe.mp4")
    write(srt, "1\n00:00:00,000 --> 00:00:01,000\nx\n")
    ffmpeg("-i", srt, "-c:s", "ttml", mp4)
    with open(mp4, "rb") as made:
        stsd = child_box(made.read(), [b"moov", b"trak", b"mdia", b"minf", b"stbl", b"stsd"])
    os.remove(srt)
    os.remove(mp4)
    return stsd[8:]  # after version, flags and the entry count


def ttml_document(folder, cues):
    """A TTML document as ffmpeg's TTML muxer writes it, with the cues at their times."""
    srt = os.path.join(folder, "segment.srt")
    ttml = os.path.join(folder, "segment.ttml")
    write(srt, "".join("%d\n%s --> %s\n%s\n\n" % (n + 1, srt_time(s), srt_time(e), t)
                       for n, (s, e, t) in enumerate(cues)))
    ffmpeg("-i", srt, "-f", "ttml", ttml)
    with open(ttml, "rb") as made:
        document = made.read()
    os.remove(srt)
    os.remove(ttml)
    return document


UNITY_MATRIX = struct.pack(">9I", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000)


def stpp_init(sample_entry, language):
    packed_language = sum((ord(c) - 0x60) << shift for c, shift in zip(language, (10, 5, 0)))
    mvhd = full_box(b"mvhd", 0, 0, struct.pack(">IIII", 0, 0, 1000, 0) + struct.pack(">IH", 0x10000, 0x100) +
                    bytes(10) + UNITY_MATRIX + bytes(24) + struct.pack(">I", 2))
    tkhd = full_box(b"tkhd", 0, 3, struct.pack(">IIIII", 0, 0, 1, 0, 0) + bytes(8) + struct.pack(">hhhH", 0, 0, 0, 0) +
                    UNITY_MATRIX + struct.pack(">II", 0, 0))
    mdhd = full_box(b"mdhd", 0, 0, struct.pack(">IIIIHH", 0, 0, 1000, 0, packed_language, 0))
    hdlr = full_box(b"hdlr", 0, 0, struct.pack(">I4s", 0, b"subt") + bytes(12) + b"SubtitleHandler\0")
    dinf = box(b"dinf", full_box(b"dref", 0, 0, struct.pack(">I", 1) + full_box(b"url ", 0, 1, b"")))
    stbl = box(b"stbl", full_box(b"stsd", 0, 0, struct.pack(">I", 1) + sample_entry) +
               full_box(b"stts", 0, 0, struct.pack(">I", 0)) + full_box(b"stsc", 0, 0, struct.pack(">I", 0)) +
               full_box(b"stsz", 0, 0, struct.pack(">II", 0, 0)) + full_box(b"stco", 0, 0, struct.pack(">I", 0)))
    minf = box(b"minf", full_box(b"sthd", 0, 0, b"") + dinf + stbl)
    trak = box(b"trak", tkhd + box(b"mdia", mdhd + hdlr + minf))
    mvex = box(b"mvex", full_box(b"trex", 0, 0, struct.pack(">IIIII", 1, 1, 0, 0, 0)))
    ftyp = box(b"ftyp", b"iso6" + struct.pack(">I", 0) + b"iso6dash")
    return ftyp + box(b"moov", mvhd + trak + mvex)


def stpp_segment(number, base_time, document):
    def moof(data_offset):
        tfhd = full_box(b"tfhd", 0, 0x020000, struct.pack(">I", 1))  # default-base-is-moof
        tfdt = full_box(b"tfdt", 1, 0, struct.pack(">Q", base_time))
        # One sample: data offset, duration and size present.
        trun = full_box(b"trun", 0, 0x000301, struct.pack(">IiII", 1, data_offset, SEGMENT_MS, len(document)))
        return box(b"moof", full_box(b"mfhd", 0, 0, struct.pack(">I", number)) + box(b"traf", tfhd + tfdt + trun))

    styp = box(b"styp", b"msdh" + struct.pack(">I", 0) + b"msdhmsix")
    return styp + moof(len(moof(0)) + 8) + box(b"mdat", document)


def make_dash_stpp(folder, manifest):
    with open(os.path.join(folder, "init-de.mp4"), "wb") as init:
        init.write(stpp_init(stpp_sample_entry(folder), "deu"))
    segment_count = 3
    for number in range(1, segment_count + 1):
        start = (number - 1) * SEGMENT_MS
        cues = [(s + STPP_TIME_OFFSET_MS, e + STPP_TIME_OFFSET_MS, t)
                for s, e, t in overlapping(DASH_STPP_CUES, start, start + SEGMENT_MS)]
        with open(os.path.join(folder, "de-%d.m4s" % number), "wb") as segment:
            segment.write(stpp_segment(number, STPP_TIME_OFFSET_MS + start, ttml_document(folder, cues)))
    write(os.path.join(folder, "manifest.mpd"), with_text_set(manifest, """\t\t<AdaptationSet id="2" contentType="text" mimeType="application/mp4" lang="de">
\t\t\t<Role schemeIdUri="urn:mpeg:dash:role:2011" value="forced-subtitle"/>
\t\t\t<Representation id="de" codecs="stpp" bandwidth="1000">
\t\t\t\t<SegmentTemplate timescale="1000" duration="%d" startNumber="1" presentationTimeOffset="%d" initialization="init-de.mp4" media="de-$Number$.m4s"/>
\t\t\t</Representation>
\t\t</AdaptationSet>""" % (SEGMENT_MS, STPP_TIME_OFFSET_MS)))
    write(os.path.join(folder, "expected.tsv"),
          expected_lines([("de", "deu", "-", 1, 0)], {"de": DASH_STPP_CUES}))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    make_hls(os.path.join(out, "hls-subs"))
    manifest = make_dash_media(os.path.join(out, "dash-vtt"))
    shutil.copytree(os.path.join(out, "dash-vtt"), os.path.join(out, "dash-stpp"))
    make_dash_vtt(os.path.join(out, "dash-vtt"), manifest)
    make_dash_stpp(os.path.join(out, "dash-stpp"), manifest)
    write(os.path.join(out, "streams.txt"),
          "hls-subs /hls-subs/master.m3u8\ndash-vtt /dash-vtt/manifest.mpd\ndash-stpp /dash-stpp/manifest.mpd\n")


if __name__ == "__main__":
    main()
