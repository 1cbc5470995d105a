// The byte entropy along a source in a fixed number of bins, counted from pieces in any order.
// The page's worker counts with it in place, or, started as a worker named "entropy", hands it
// pieces to count off the core's thread.
'use strict';

const BINS = 256;
const scratch = new Uint32Array(1024); // four tables, so that counts in a row hit different slots

class EntropyCount {
  constructor(size) {
    // Bins of whole words keep every bin's bytes aligned for the word reads.
    this.binSize = Math.ceil(size / BINS / 4) * 4;
    this.bins = Math.ceil(size / this.binSize);
    this.counts = new Float64Array(this.bins * 256);
  }

  // `bytes` are the source's from `start`, a multiple of the bins' word size.
  add(start, bytes) {
    for (let at = 0; at < bytes.length;) {
      const bin = Math.floor((start + at) / this.binSize);
      const end = Math.min(bytes.length, (bin + 1) * this.binSize - start);
      this.addRange(bin, bytes, at, end);
      at = end;
    }
  }

  addRange(bin, bytes, from, to) {
    scratch.fill(0);
    const words = (to - from) >> 2;
    const view = new Uint32Array(bytes.buffer, bytes.byteOffset + from, words);
    for (let i = 0; i < words; i++) {
      const word = view[i];
      scratch[word & 255]++;
      scratch[256 + ((word >>> 8) & 255)]++;
      scratch[512 + ((word >>> 16) & 255)]++;
      scratch[768 + (word >>> 24)]++;
    }
    for (let i = from + words * 4; i < to; i++) scratch[bytes[i]]++;
    const base = bin * 256;
    for (let value = 0; value < 256; value++) {
      this.counts[base + value] += scratch[value] + scratch[256 + value] + scratch[512 + value] +
        scratch[768 + value];
    }
  }

  merge(counts) {
    for (let i = 0; i < counts.length; i++) this.counts[i] += counts[i];
  }

  // Bits a byte in each bin, 0 to 8; null where no byte was counted (a read failed).
  entropy() {
    const out = [];
    for (let bin = 0; bin < this.bins; bin++) {
      const base = bin * 256;
      let total = 0;
      for (let value = 0; value < 256; value++) total += this.counts[base + value];
      let bits = 0;
      for (let value = 0; value < 256 && total > 0; value++) {
        const p = this.counts[base + value] / total;
        if (p > 0) bits -= p * Math.log2(p);
      }
      out.push(total > 0 ? Math.abs(bits) : null);
    }
    return out;
  }
}

// A read's buffer is given back as soon as it is counted: the garbage collector would take its
// time, and gets none while the core runs.
const drain = new MessageChannel();
drain.port2.close();
function release(bytes) {
  if (bytes && bytes.buffer.byteLength > 0) drain.port1.postMessage(null, [bytes.buffer]);
}

if (self.name === 'entropy') {
  let count = null;
  onmessage = ({ data }) => {
    if (data.type === 'start') {
      count = new EntropyCount(data.size);
    } else if (data.type === 'piece') {
      count.add(data.start, data.bytes);
      release(data.bytes);
      postMessage({ type: 'counted', id: data.id });
    } else if (data.type === 'finish') {
      postMessage({ type: 'counts', id: data.id, counts: count.counts }, [count.counts.buffer]);
      count = null;
    }
  };
}
