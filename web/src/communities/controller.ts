// The community context's logic, apart from React: the list, the selection with its detail,
// members and options loaded together, the selected channel and the channels' revisions.
import { failureText } from "../action";
import type { api } from "../api";
import { mergeNewest, PAGE_SIZE, takeOptions, type ChannelMessage, type CommunityDetail, type CommunityOptions, type CommunitySummary, type Member } from "./rules";

export type CommunityApi = Pick<typeof api, "communities" | "community" | "communityMembers" | "communityOptions">;

export interface CommunityState {
  list: CommunitySummary[];
  listError: string | null;
  selected: string | null;
  channel: string | null;
  detail: CommunityDetail | null;
  members: Member[];
  options: CommunityOptions;
  revisions: Record<string, number>;
}

export function initialCommunityState(): CommunityState {
  return { list: [], listError: null, selected: null, channel: null, detail: null, members: [], options: takeOptions(null), revisions: {} };
}

export class CommunityController {
  state: CommunityState = initialCommunityState();
  private seq = 0;
  constructor(
    private readonly commands: CommunityApi,
    private readonly changed: (state: CommunityState) => void,
  ) {}

  private set(patch: Partial<CommunityState>) {
    this.state = { ...this.state, ...patch };
    this.changed(this.state);
  }

  async reloadList(): Promise<void> {
    try {
      const reply = await this.commands.communities();
      this.set({ list: Array.isArray(reply) ? (reply as CommunitySummary[]) : [], listError: null });
    } catch (e) {
      this.set({ listError: failureText(e) });
    }
  }

  select(id: string | null): Promise<void> {
    this.seq++;
    this.set({ selected: id, detail: null, members: [], options: takeOptions(null), channel: null });
    return id ? this.load(id) : Promise.resolve();
  }

  selectChannel(id: string | null) {
    this.set({ channel: id });
  }

  // Detail, members and options together; a reply overtaken by another selection or load is
  // dropped; an options failure gives the defaults; a detail or members failure deselects.
  private async load(id: string): Promise<void> {
    const seq = ++this.seq;
    const options = this.commands.communityOptions(id).then(takeOptions, () => takeOptions(null));
    let detail: CommunityDetail;
    let members: Member[];
    try {
      const [d, m] = await Promise.all([this.commands.community(id), this.commands.communityMembers(id)]);
      detail = d as CommunityDetail;
      members = Array.isArray(m) ? (m as Member[]) : [];
    } catch {
      if (seq !== this.seq || this.state.selected !== id) return;
      this.seq++;
      this.set({ selected: null, detail: null, members: [], options: takeOptions(null), channel: null });
      await this.reloadList();
      return;
    }
    const opts = await options;
    if (seq !== this.seq || this.state.selected !== id) return;
    const channels = Array.isArray(detail.channels) ? detail.channels : [];
    const kept = this.state.channel && channels.some((c) => c.id === this.state.channel) ? this.state.channel : channels[0]?.id ?? null;
    this.set({ detail, members, options: opts, channel: kept });
  }

  // The detail, members and options again, without clearing, and the list.
  async reload(): Promise<void> {
    const id = this.state.selected;
    await Promise.all([id ? this.load(id) : Promise.resolve(), this.reloadList()]);
  }

  // "community": a channel's revision rises; a change of the selected community itself reloads
  // its detail with the members and options (a time-out or a role shows without reselecting).
  onCommunity(payload: unknown): Promise<void> {
    const p = (typeof payload === "object" && payload !== null ? payload : {}) as { community_id?: string; channel_id?: string | null };
    const tasks: Promise<void>[] = [];
    if (p.channel_id) {
      const ch = p.channel_id;
      this.set({ revisions: { ...this.state.revisions, [ch]: (this.state.revisions[ch] ?? 0) + 1 } });
    } else if (p.community_id && p.community_id === this.state.selected) {
      tasks.push(this.load(p.community_id));
    }
    tasks.push(this.reloadList());
    return Promise.all(tasks).then(() => {});
  }

  onCommunities(): Promise<void> {
    return this.reload();
  }
}

export type FeedApi = Pick<typeof api, "channelMessages" | "channelPins">;

export interface FeedState {
  messages: ChannelMessage[];
  pins: string[];
  hasOlder: boolean;
}

// A channel's messages: the newest page merged with what is loaded, older pages put in front.
export class ChannelFeed {
  state: FeedState = { messages: [], pins: [], hasOlder: false };
  private seq = 0;
  constructor(
    private readonly commands: FeedApi,
    readonly channel: string,
    private readonly changed: (state: FeedState) => void,
  ) {}

  private set(patch: Partial<FeedState>) {
    this.state = { ...this.state, ...patch };
    this.changed(this.state);
  }

  async loadNewest(): Promise<void> {
    const seq = ++this.seq;
    const [page, pins] = await Promise.all([
      this.commands.channelMessages(this.channel, null).then((r) => (Array.isArray(r) ? (r as ChannelMessage[]) : [])),
      this.commands.channelPins(this.channel).then(
        (r) => (Array.isArray(r) ? r.map((p) => (typeof p === "string" ? p : String((p as { message_id?: string; id?: string }).message_id ?? (p as { id?: string }).id))) : []),
        () => [] as string[],
      ),
    ]);
    if (seq !== this.seq) return;
    // A page that reaches into what is loaded says nothing new about older messages: once every
    // older page is in, a new post must not bring "Messages plus anciens" back.
    const loaded = this.state.messages;
    const joins = page.length > 0 && loaded.some((m) => m.id >= page[0].id);
    const hasOlder = joins ? this.state.hasOlder : this.state.hasOlder || page.length === PAGE_SIZE;
    this.set({ messages: mergeNewest(loaded, page), pins, hasOlder });
  }

  async loadOlder(): Promise<void> {
    const first = this.state.messages[0];
    if (!first) return;
    const reply = await this.commands.channelMessages(this.channel, first.id);
    const page = Array.isArray(reply) ? (reply as ChannelMessage[]) : [];
    this.set({ messages: [...page.filter((m) => m.id < first.id), ...this.state.messages], hasOlder: page.length === PAGE_SIZE });
  }
}
