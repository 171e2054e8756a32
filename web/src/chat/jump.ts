// Jumping to a message: the conversation is selected, then its element "m-" + id is looked for
// every 100 ms, at most 20 times, scrolled to the middle and marked for 1,600 ms.
export const JUMP_EVERY_MS = 100;
export const JUMP_TRIES = 20;
export const FOUND_MS = 1600;

export function jumpToMessage(select: (id: string) => void, conversation: string, message: string) {
  select(conversation);
  let tries = 0;
  const look = () => {
    const element = document.getElementById(`m-${message}`);
    if (element) {
      element.scrollIntoView({ block: "center" });
      element.classList.add("found");
      setTimeout(() => element.classList.remove("found"), FOUND_MS);
      return;
    }
    if (++tries < JUMP_TRIES) setTimeout(look, JUMP_EVERY_MS);
  };
  setTimeout(look, JUMP_EVERY_MS);
}
