// Side sheets in the gallery: three panels of 460 pixels, each opened from
// the one before.
import { StackSheet, useNarrowWindow, useStackSheet } from "../kit/sheets/StackSheet";
import { Button } from "../kit";

function Opener() {
  const { push } = useStackSheet();
  const open = () => {
    for (const n of [1, 2, 3]) push({ id: `demo-${n}`, parentId: n > 1 ? `demo-${n - 1}` : undefined, title: `Sheet ${n}`, width: 460, content: <p className="p-5">Panel {n}</p> });
  };
  return <Button onClick={open}>Open three sheets</Button>;
}

export function SheetsDemo() {
  const isMobile = useNarrowWindow(700);
  return (
    <StackSheet isMobile={isMobile} labels={{ close: "Close panel", back: "Back to parent", expand: "Change panel width", fullWidth: "Fill available width" }}>
      <Opener />
    </StackSheet>
  );
}
