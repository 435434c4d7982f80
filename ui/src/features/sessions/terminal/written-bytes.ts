// In runs driven by WebDriver, what each terminal view has written (byte
// count, running FNV-1a checksum, time of the last write callback), so a
// benchmark can check the bytes end to end without reading the screen, and
// a way to write into the same widget directly, to compare with.
import { bridge } from "../../../api/ipc";

export interface WrittenBytes {
  bytes: number;
  checksum: number;
  lastWrittenAt: number;
  // Writes straight into the widget; settles at its write callback.
  writeDirectly: (data: Uint8Array) => Promise<void>;
}

declare global {
  interface Window {
    __pelloraTerminalBytes?: Record<string, WrittenBytes>;
  }
}

export function fnv1a(checksum: number, data: Uint8Array): number {
  let hash = checksum;
  for (let i = 0; i < data.length; i++) hash = Math.imul(hash ^ data[i]!, 0x01000193) >>> 0;
  return hash;
}

export const FNV_OFFSET = 0x811c9dc5;

// Answers a recorder for one view, or nothing outside automation runs.
export function writtenBytesRecorder(key: string, write: (data: Uint8Array, done: () => void) => void): ((data: Uint8Array) => () => void) | null {
  if (bridge()?.automation !== true) return null;
  const all = (window.__pelloraTerminalBytes ??= {});
  const writeDirectly = (data: Uint8Array) => new Promise<void>((resolve) => write(data, resolve));
  const entry: WrittenBytes = (all[key] = { bytes: 0, checksum: FNV_OFFSET, lastWrittenAt: 0, writeDirectly });
  return (data) => {
    entry.bytes += data.length;
    entry.checksum = fnv1a(entry.checksum, data);
    return () => {
      entry.lastWrittenAt = Date.now();
    };
  };
}
