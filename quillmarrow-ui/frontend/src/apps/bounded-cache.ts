/**
 * A map that keeps its most recently used entries: once the entries' total weight
 * passes the budget, the least recently used ones go.
 */
export class BoundedCache<V> {
  private readonly entries = new Map<string, V>();
  private weight = 0;

  constructor(
    private readonly budget: number,
    private readonly weigh: (value: V) => number = () => 1,
  ) {}

  get(key: string): V | undefined {
    const value = this.entries.get(key);
    if (value === undefined) return undefined;
    this.entries.delete(key);
    this.entries.set(key, value);
    return value;
  }

  set(key: string, value: V): void {
    this.delete(key);
    this.entries.set(key, value);
    this.weight += this.weigh(value);
    for (const [oldest, old] of this.entries) {
      if (this.weight <= this.budget) break;
      this.entries.delete(oldest);
      this.weight -= this.weigh(old);
    }
  }

  /** Removes the entry; with `value`, only while the entry still holds that value. */
  delete(key: string, value?: V): void {
    const held = this.entries.get(key);
    if (held === undefined || (value !== undefined && held !== value)) return;
    this.entries.delete(key);
    this.weight -= this.weigh(held);
  }

  get size(): number {
    return this.entries.size;
  }
}
