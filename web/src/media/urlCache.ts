// Object URLs of downloaded media (attachments, pictures), the 80 most recently used kept.

export const MAX_MEDIA_URLS = 80;

type Fetch = () => Promise<ArrayBuffer | Uint8Array | Blob>;

export class ObjectUrlCache {
  private entries = new Map<string, Promise<string | null>>();
  constructor(
    private readonly limit: number = MAX_MEDIA_URLS,
    private readonly urls: { create: (blob: Blob) => string; revoke: (url: string) => void } = {
      create: (blob) => URL.createObjectURL(blob),
      revoke: (url) => URL.revokeObjectURL(url),
    },
  ) {}

  get size() {
    return this.entries.size;
  }

  // The URL for `key`, fetched on a miss; null for no bytes. A failed fetch is not kept.
  get(key: string, fetch: Fetch, mime = ""): Promise<string | null> {
    const hit = this.entries.get(key);
    if (hit) {
      this.entries.delete(key);
      this.entries.set(key, hit);
      return hit;
    }
    const entry = (async () => {
      const data = await fetch();
      const blob = data instanceof Blob ? data : new Blob([data as BlobPart], mime ? { type: mime } : undefined);
      return blob.size ? this.urls.create(blob) : null;
    })();
    this.entries.set(key, entry);
    entry.catch(() => {
      if (this.entries.get(key) === entry) this.entries.delete(key);
    });
    this.trim();
    return entry;
  }

  // Every entry released (the app was locked).
  clear() {
    const all = [...this.entries.values()];
    this.entries.clear();
    for (const entry of all) this.release(entry);
  }

  private trim() {
    while (this.entries.size > this.limit) {
      const [oldest, entry] = this.entries.entries().next().value as [string, Promise<string | null>];
      this.entries.delete(oldest);
      this.release(entry);
    }
  }

  private release(entry: Promise<string | null>) {
    entry.then((url) => url && this.urls.revoke(url), () => {});
  }
}

export const mediaUrls = new ObjectUrlCache();
