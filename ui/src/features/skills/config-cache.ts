// Reads of a project's skill configuration, shared while in flight and
// keyed by person and project. A change drops the project's reads and tells
// every screen of it to read again; a change that may touch any project
// (a proposal in some session) tells them all.

type Listener = () => void;

export class ConfigCache<T> {
  private reads = new Map<string, Promise<T>>();
  private listeners = new Map<string, Set<Listener>>();

  constructor(private readonly load: (userId: string, projectId: string) => Promise<T>) {}

  read(userId: string, projectId: string): Promise<T> {
    const key = `${userId}\u0000${projectId}`;
    const held = this.reads.get(key);
    if (held) return held;
    const read = this.load(userId, projectId);
    this.reads.set(key, read);
    const forget = () => {
      if (this.reads.get(key) === read) this.reads.delete(key);
    };
    read.then(forget, forget);
    return read;
  }

  // Calls `listener` after every change of the project; gives its stop.
  watch(projectId: string, listener: Listener): () => void {
    let set = this.listeners.get(projectId);
    if (!set) this.listeners.set(projectId, (set = new Set()));
    set.add(listener);
    return () => {
      set.delete(listener);
      if (set.size === 0) this.listeners.delete(projectId);
    };
  }

  changed(projectId: string) {
    for (const key of [...this.reads.keys()]) if (key.endsWith(`\u0000${projectId}`)) this.reads.delete(key);
    for (const listener of [...(this.listeners.get(projectId) ?? [])]) listener();
  }

  changedAll() {
    this.reads.clear();
    for (const set of [...this.listeners.values()]) for (const listener of [...set]) listener();
  }
}
