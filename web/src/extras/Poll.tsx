// A poll in a message bubble and the poll creation dialog.
import { useState } from "react";
import { api } from "../api";
import { useAction } from "../action";
import { useI18n } from "../i18n";
import { Dialog } from "../chat/Menu";
import { barWidth, canSendPoll, MAX_POLL_OPTIONS, nextChoices, pollOptions, voteCount } from "./rules";

export interface PollData {
  options: string[];
  multiple: boolean;
  votes: Record<string, number[]>;
}

export function takePoll(value: unknown): PollData | null {
  const p = value as Partial<PollData> | null;
  if (!p || !Array.isArray(p.options)) return null;
  return { options: p.options.map(String), multiple: !!p.multiple, votes: p.votes && typeof p.votes === "object" ? p.votes : {} };
}

export function PollBlock({ conversation, message, poll, me, reload }: { conversation: string; message: string; poll: PollData; me: string; reload: () => Promise<unknown> }) {
  const { t } = useI18n();
  const { run, busy, error } = useAction();
  const voters = Object.keys(poll.votes).length;
  const mine = poll.votes[me] ?? [];
  const click = (option: number) =>
    run(async () => {
      await api.vote(conversation, message, nextChoices(mine, option, poll.multiple));
      await reload();
    });
  return (
    <div className="poll">
      {poll.options.map((text, i) => {
        const count = voteCount(poll.votes, i);
        const chosen = mine.includes(i);
        return (
          <button type="button" key={i} className="poll-option" aria-pressed={chosen} disabled={busy} onClick={() => void click(i)}>
            <span className="poll-bar" style={{ width: `${barWidth(count, voters)}%` }} data-width={barWidth(count, voters)} />
            <span className="poll-tick" aria-hidden="true">{chosen ? "✓" : ""}</span>
            <span className="poll-text">{text}</span>
            <span className="poll-count">{count}</span>
          </button>
        );
      })}
      <p className="poll-foot">
        {t("poll.votes", { n: voters })}
        {poll.multiple && ` · ${t("poll.multiple")}`}
      </p>
      {error && <p role="alert">{error}</p>}
    </div>
  );
}

export function NewPollDialog({ conversation, close, done }: { conversation: string; close: () => void; done: () => Promise<unknown> }) {
  const { t } = useI18n();
  const [question, setQuestion] = useState("");
  const [options, setOptions] = useState(["", ""]);
  const [multiple, setMultiple] = useState(false);
  const { run, busy, error } = useAction();
  const send = () =>
    run(async () => {
      await api.createPoll(conversation, question, pollOptions(options), multiple);
      await done();
      close();
    });
  return (
    <Dialog title={t("poll.new")} close={close}>
      <label className="field">
        <span>{t("poll.question")}</span>
        <input autoFocus maxLength={200} value={question} onChange={(e) => setQuestion(e.target.value)} />
      </label>
      {options.map((o, i) => (
        <label className="field" key={i}>
          <span>{t("poll.option", { n: i + 1 })}</span>
          <input maxLength={200} value={o} onChange={(e) => setOptions(options.map((x, j) => (j === i ? e.target.value : x)))} />
        </label>
      ))}
      {options.length < MAX_POLL_OPTIONS && (
        <button type="button" className="button" onClick={() => setOptions([...options, ""])}>
          {t("poll.add")}
        </button>
      )}
      <label className="switch-row">
        <input type="checkbox" role="switch" checked={multiple} onChange={(e) => setMultiple(e.target.checked)} />
        <span>{t("poll.allowMultiple")}</span>
      </label>
      {error && <p role="alert">{error}</p>}
      <div className="dialog-actions">
        <button type="button" className="button" onClick={close}>
          {t("chat.cancel")}
        </button>
        <button type="button" className="button primary" disabled={busy || !canSendPoll(question, options)} onClick={() => void send()}>
          {t("poll.send")}
        </button>
      </div>
    </Dialog>
  );
}
