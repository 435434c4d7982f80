// Two parts side by side, one of which fails to draw while "broken" is set:
// the boundary's test breaks it, mends it and reloads it.
import { useState } from "react";
import { Button, FaultBoundary } from "../kit";

function Fragile({ broken }: { broken: boolean }) {
  if (broken) throw new TypeError("Cannot read properties of undefined (reading 'slice')");
  return <p data-testid="fragile">Drawn</p>;
}

export function FaultDemo() {
  const [broken, setBroken] = useState(false);
  const [draws, setDraws] = useState(0);
  return (
    <div className="flex w-full flex-col gap-2">
      <span className="flex gap-2">
        <Button size="small" type="outlined" onClick={() => setBroken((b) => !b)}>
          {broken ? "Mend" : "Break"}
        </Button>
        <span data-testid="neighbour">Neighbour · {draws}</span>
        <Button size="small" type="text" onClick={() => setDraws((n) => n + 1)}>
          Count
        </Button>
      </span>
      <div data-testid="fault-part">
        <FaultBoundary>
          <Fragile broken={broken} />
        </FaultBoundary>
      </div>
    </div>
  );
}
