# Median fundamental frequency (Hz) of the voiced 40 ms frames of a WAV file
# (16-bit PCM or mu-law), by autocorrelation; an independent reader of what
# the voice generator wrote.   python3 median_f0.py <file.wav>
import audioop
import statistics
import struct
import sys

raw = open(sys.argv[1], 'rb').read()
fmt, = struct.unpack('<H', raw[20:22])
rate, = struct.unpack('<I', raw[24:28])
at = raw.find(b'data')
size, = struct.unpack('<I', raw[at + 4:at + 8])
data = raw[at + 8:at + 8 + size]
pcm = audioop.ulaw2lin(data, 2) if fmt == 7 else data
s = struct.unpack('<%dh' % (len(pcm) // 2), pcm)
frame = int(rate * 0.04)
f0s = []
for start in range(0, len(s) - frame, frame):
    x = s[start:start + frame]
    energy = sum(v * v for v in x)
    if energy < frame * 500 ** 2:
        continue
    best, lag = 0, 0
    for k in range(rate // 400, rate // 70):
        c = sum(x[i] * x[i + k] for i in range(frame - k))
        if c > best:
            best, lag = c, k
    if lag and best > 0.3 * energy:
        f0s.append(rate / lag)
print(statistics.median(f0s) if f0s else 0)
