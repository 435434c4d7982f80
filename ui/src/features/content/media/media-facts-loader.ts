// The reads behind the composer's media facts: each medium is read (its
// record, and a held video file measured) once, and again only when its
// publication upload has finished since, because only then can the backend
// or a file held on this computer know more about it.
import { factsComplete, type MediaFacts } from "../composer/composer-rules";

export type ReadFacts = (id: string, signal: AbortSignal) => Promise<MediaFacts>;

export class MediaFactsLoader {
  facts: ReadonlyMap<string, MediaFacts> = new Map();
  failed: ReadonlySet<string> = new Set();
  // Per medium, whether its upload had finished when its latest read began.
  private readAfterUpload = new Map<string, boolean>();
  // Per medium, the number of its latest read while it runs: an older
  // answer is dropped.
  private running = new Map<string, number>();
  private reads = 0;
  private controller = new AbortController();

  // `onChange` is told after each answer that changed the facts or failures.
  constructor(private readonly onChange: () => void) {}

  // Starts the reads of the media that are new or whose upload finished
  // since their last read.
  update(ids: Iterable<string>, uploadDone: (id: string) => boolean, read: ReadFacts): void {
    for (const id of new Set(ids)) {
      const known = this.facts.get(id);
      if (known && factsComplete(known)) continue;
      const done = uploadDone(id);
      const before = this.readAfterUpload.get(id);
      if (before !== undefined && (before || !done)) continue;
      this.readAfterUpload.set(id, done);
      this.start(id, read);
    }
  }

  // Cancels the reads that run; their media count as never read, so a
  // later update reads them again.
  stop(): void {
    this.controller.abort();
    this.controller = new AbortController();
    for (const id of this.running.keys()) this.readAfterUpload.delete(id);
    this.running.clear();
  }

  private start(id: string, read: ReadFacts): void {
    const number = ++this.reads;
    this.running.set(id, number);
    const current = () => {
      if (this.running.get(id) !== number) return false;
      this.running.delete(id);
      return true;
    };
    read(id, this.controller.signal).then(
      (facts) => {
        if (!current()) return;
        this.facts = new Map(this.facts).set(id, facts);
        if (this.failed.has(id)) this.failed = new Set([...this.failed].filter((other) => other !== id));
        this.onChange();
      },
      () => {
        if (!current()) return;
        this.failed = new Set(this.failed).add(id);
        this.onChange();
      },
    );
  }
}
