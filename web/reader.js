// Reads pieces of a File for the page's worker and hands each over as it comes. A read moves on
// only while its worker's thread is free, and that worker's thread runs the core: read there,
// the pieces ahead waited for each search instead of arriving during it.
'use strict';

onmessage = async ({ data: { number, file, start, end } }) => {
  try {
    const buffer = await file.slice(start, end).arrayBuffer();
    postMessage({ number, bytes: new Uint8Array(buffer) }, [buffer]);
  } catch (error) {
    postMessage({ number, error: error && error.name ? error.name : 'Error' });
  }
};
